#pragma once
// The formats a picture is written in, and what each one means for it: the
// longest side it can have, its name in messages, and its encoder. Every
// front-end asks here.

#include <vector>

#include "base/PageBitmap.h"
#include "base/Result.h"
#include "codec/JpegEncoder.h"

namespace tolvane {

enum class PictureFormat { kJpeg, kPng, kWebp };

// The longest side a picture in `format` can have: JPEG's 65,500, WebP's
// 16,383, or 0 for PNG, which only the memory limit bounds.
int MaxSideFor(PictureFormat format);

// "JPEG", "PNG" or "WebP", as messages name them.
const char* FormatName(PictureFormat format);

// How a picture is encoded.
struct PictureEncoding {
  PictureFormat format = PictureFormat::kJpeg;
  int quality = kDefaultQuality;  // JPEG's, and lossy WebP's
  bool lossless = false;          // WebP without loss (PNG always is)
  // The picture's fourth byte is its opacity, its colours premultiplied
  // (cairo's ARGB32), and PNG and WebP keep it; otherwise every pixel is
  // opaque.
  bool transparent = false;
};

// `picture` encoded as `encoding` says.
Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture,
                                                 const PictureEncoding& encoding);
// `picture` encoded as `format`, opaque; `quality` is JPEG's and WebP's.
Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, PictureFormat format,
                                                 int quality);

}  // namespace tolvane

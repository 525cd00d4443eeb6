#pragma once
// The formats a picture is written in, and what each one means for it: the
// longest side it can have and its encoder. Every front-end asks here.

#include <vector>

#include "base/PageBitmap.h"
#include "base/Result.h"

namespace tolvane {

enum class PictureFormat { kJpeg, kPng };

// The longest side a picture in `format` can have: JPEG's 65,500, or 0 for
// PNG, which only the memory limit bounds.
int MaxSideFor(PictureFormat format);

// `picture` encoded as `format`; `quality` is JPEG's (PNG is lossless).
Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, PictureFormat format,
                                                 int quality);

}  // namespace tolvane

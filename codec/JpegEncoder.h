#pragma once
// Turns a captured picture into the bytes of a baseline JPEG file.

#include <vector>

#include "base/PixelRows.h"
#include "base/Result.h"

namespace tolvane {

// The longest side a JPEG file made by libjpeg can have, in pixels.
inline constexpr int kMaxJpegSide = 65500;
// The quality a picture gets unless the user chooses another: the window's
// slider at start and the command's --quality.
inline constexpr int kDefaultQuality = 85;

// Encodes 32-bit pixels (bytes blue, green, red, unused in memory, i.e. cairo
// ARGB32/RGB24 on little-endian) as a baseline JFIF JPEG.
//
// `stride_bytes` is the distance between the starts of two rows (at least
// width * 4); `quality` is libjpeg's 1..100 scale. The file uses libjpeg's
// defaults otherwise: JFIF 1.01 without a density unit, 2x2 chroma
// subsampling, standard Huffman tables, the floating-point DCT.
// Fails with kPageTooLarge when a side is longer than kMaxJpegSide, and with
// kInvalidArgument for an empty picture or a quality outside 1..100.
//
// Tall pictures are encoded on several threads, in horizontal strips, with
// the same bytes as on one. `threads` 0 lets the encoder choose
// (JpegEncoderThreads); any other count is used as far as the picture has
// rows of 16 pixels for it, up to 64 (tests use this to compare counts).
Result<std::vector<unsigned char>> EncodeJpeg(const unsigned char* bgrx, int width, int height,
                                              int stride_bytes, int quality, int threads = 0);
// The same for pixels whose rows may lie in several blocks (a picture of
// stacked bands), with the same bytes.
Result<std::vector<unsigned char>> EncodeJpeg(const PixelRows& rows, int width, int height,
                                              int quality, int threads = 0);

// How many threads EncodeJpeg uses for a picture of this size when left to
// choose: one for small pictures or on one core, otherwise one per core and
// per half a megapixel, at most eight.
int JpegEncoderThreads(int width, int height);

namespace jpeg_internal {

// EncodeJpeg without this program's own size limit: the sizes go to libjpeg
// as given, so libjpeg's checks decide. Lets tests reach libjpeg's own error
// path; everything else calls EncodeJpeg.
Result<std::vector<unsigned char>> EncodeJpegWithoutSizeLimit(const unsigned char* bgrx, int width,
                                                              int height, int stride_bytes,
                                                              int quality, int threads = 0);

}  // namespace jpeg_internal

}  // namespace tolvane

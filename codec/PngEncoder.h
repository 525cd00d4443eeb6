#pragma once
// Turns a captured picture into the bytes of a lossless PNG file.

#include <vector>

#include "base/PixelRows.h"
#include "base/Result.h"
#include "codec/Alpha.h"

namespace tolvane {

// Encodes 32-bit pixels (bytes blue, green, red and a fourth in memory, as
// the JPEG encoder takes them) as an 8-bit PNG, non-interlaced, every pixel
// kept exactly: RGB, or with Alpha::kPremultiplied RGBA, the colours divided
// back by their opacity (straight alpha, as PNG keeps it). Tuned for speed over size: rows
// unfiltered, zlib level 1, compressed in strips on up to 12 threads, which keeps it within twice
// the JPEG encoder's time on tall pages (bench/command.sh). PNG has no side limit of its own below
// 2^31; the caller's memory is the limit. Fails with kInvalidArgument for an empty picture or a
// stride below width * 4, kOutOfMemory when the output cannot be held, kEncode when zlib or libpng
// report an error.
Result<std::vector<unsigned char>> EncodePng(const unsigned char* bgrx, int width, int height,
                                             int stride_bytes, Alpha alpha = Alpha::kOpaque);
// The same for pixels whose rows may lie in several blocks (a picture of
// stacked bands).
Result<std::vector<unsigned char>> EncodePng(const PixelRows& rows, int width, int height,
                                             Alpha alpha = Alpha::kOpaque);

}  // namespace tolvane

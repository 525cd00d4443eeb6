#pragma once
// Tall pictures as JPEG on several threads, in horizontal strips, with the
// bytes libjpeg writes on one. Called by EncodeJpeg, which checks the
// arguments and chooses the number of strips.

#include <vector>

#include "base/PixelRows.h"
#include "base/Result.h"

namespace tolvane::jpeg_internal {

// Encodes the picture (as EncodeJpeg takes it) in `strips` strips of whole
// MCU rows, 2 <= strips <= the picture's MCU rows, one thread each.
Result<std::vector<unsigned char>> CompressInStrips(const PixelRows& rows, int width, int height,
                                                    int quality, int strips);

}  // namespace tolvane::jpeg_internal

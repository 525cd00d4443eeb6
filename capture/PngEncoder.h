#pragma once
// Turns a captured picture into the bytes of a lossless PNG file.

#include <vector>

#include "platform/Result.h"

namespace tolvane {

// Encodes 32-bit pixels (bytes blue, green, red, unused in memory, as the
// JPEG encoder takes them) as an 8-bit RGB PNG, non-interlaced, every pixel
// kept exactly. Tuned for speed over size: zlib's run-length strategy at
// level 1 with the "up" filter, which suits pages (flat colour, repeated
// rows) and keeps the encoder close to the JPEG encoder's speed.
// PNG has no side limit of its own below 2^31; the caller's memory is the
// limit. Fails with kInvalidArgument for an empty picture or a stride below
// width * 4, kEncode when libpng reports an error, also kEncode
// when the output cannot be held.
Result<std::vector<unsigned char>> EncodePng(const unsigned char* bgrx, int width, int height,
                                             int stride_bytes);

}  // namespace tolvane

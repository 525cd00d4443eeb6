#pragma once
// Turns a captured picture into the bytes of a WebP file.

#include <vector>

#include "base/Result.h"
#include "codec/Alpha.h"

namespace tolvane {

// The longest side a WebP picture can have, in pixels.
inline constexpr int kMaxWebpSide = 16383;

// Encodes 32-bit pixels (bytes blue, green, red and a fourth in memory, as
// the other encoders take them) as a WebP file with libwebp: lossy at
// `quality` (1 to 100), or without loss. With Alpha::kPremultiplied the
// fourth byte is the pixel's opacity, the colours premultiplied by it (cairo's
// ARGB32), and the file keeps it; with kOpaque it is ignored.
// Fails with kPageTooLarge when a side is longer than kMaxWebpSide,
// kInvalidArgument for an empty picture or a quality outside 1..100, and
// kEncode or kOutOfMemory when libwebp fails.
Result<std::vector<unsigned char>> EncodeWebp(const unsigned char* pixels, int width, int height,
                                              int stride_bytes, int quality, bool lossless,
                                              Alpha alpha = Alpha::kOpaque);

}  // namespace tolvane

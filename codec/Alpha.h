#pragma once
// What the fourth byte of a picture's 32-bit pixels means to an encoder.

namespace tolvane {

enum class Alpha {
  kOpaque,         // nothing: every pixel is opaque
  kPremultiplied,  // the pixel's opacity, its colours multiplied by it (cairo's ARGB32)
};

}  // namespace tolvane

#pragma once
// Reading Windows bitmaps (.bmp) such as the window skin.

#include <cstddef>

#include "base/GObjectPtr.h"
#include "base/Result.h"

namespace tolvane {

// Decodes an uncompressed Windows bitmap of 32 bits per pixel (BI_RGB),
// stored bottom-up or top-down, into a CAIRO_FORMAT_RGB24 image surface with
// the pixels exactly as stored: each one is read as blue, green, red, x. 24-bit
// bitmaps are accepted as well (x is then 0). Anything else (other depths,
// compression, palettes) and any truncated or inconsistent file is rejected
// with kInvalidArgument, the detail saying why.
Result<CairoSurfacePtr> DecodeBmp32(const unsigned char* data, size_t size);

}  // namespace tolvane

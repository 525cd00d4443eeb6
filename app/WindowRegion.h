#pragma once
// The window's outline from its skin picture: every pixel that is not the key
// colour belongs to the window.

#include <cairo.h>

#include "base/Rgb.h"
#include "platform/Region.h"

namespace tolvane {

// The colour of pixel (x, y) of an RGB24 or ARGB32 image surface.
Rgb PixelAt(cairo_surface_t* picture, int x, int y);

// The union of one-pixel-high rectangles covering each run of non-key pixels,
// row by row; exact colour equality, no tolerance. A run whose rectangle
// cannot be made is left out. Null when no region can be made at all.
RegionPtr BuildWindowRegion(cairo_surface_t* picture, Rgb key);

}  // namespace tolvane

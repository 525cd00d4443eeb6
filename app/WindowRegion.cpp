/*
 * Turns a picture into a region by scanning its rows from left to right and joining the runs it
 * finds to a result that starts empty.
 */
#include "app/WindowRegion.h"

#include <cstdint>
#include <utility>

namespace tolvane {

Rgb PixelAt(cairo_surface_t* picture, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture);
  // 32 bits a pixel, native-endian 0xAARRGGBB: blue, green, red in memory.
  const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
  // The narrowing casts keep the low byte of each shift and drop alpha: 0xFF102030 gives 0x10,
  // 0x20, 0x30.
  return Rgb{static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
             static_cast<std::uint8_t>(pixel)};
}

RegionPtr BuildWindowRegion(cairo_surface_t* picture, Rgb key) {
  RegionPtr result = CreateRectRgn(0, 0, 0, 0);
  if (!result) return nullptr;
  // Finishes pending drawing first, since PixelAt reads the pixel memory directly.
  cairo_surface_flush(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      while (x < width && PixelAt(picture, x, y) == key) ++x;
      if (x >= width) break;
      // In a row of key, red, red, key the run starts at 1 and x stops at 3, the exclusive right
      // edge.
      const int start = x++;
      while (x < width && !(PixelAt(picture, x, y) == key)) ++x;
      RegionPtr run = CreateRectRgn(start, y, x, y + 1);
      if (!run) continue;  // the shape lacks this run
      CombineRgn(result.get(), result.get(), run.get(), RGN_OR);
      DeleteObject(std::move(run));
    }
  }
  return result;
}

}  // namespace tolvane

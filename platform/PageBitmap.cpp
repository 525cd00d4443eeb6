/*
 * Makes bitmaps over two kinds of memory: Create allocates tightly packed rows, while Adopt takes
 * over a cairo surface without copying its pixels. Either way the bitmap receives a data pointer,
 * a stride and a shared owner that frees the memory.
 */
#include "platform/PageBitmap.h"

#include <new>
#include <string>

namespace tolvane {

Result<PageBitmap> PageBitmap::Create(int width, int height) {
  if (width <= 0 || height <= 0) {
    return MakeError(ErrorKind::kInvalidArgument, "그림의 크기가 0입니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  // Widened before multiplying: 40000 x 20000 x 4 is 3.2 billion, too much for an int.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) {
    return MakeError(ErrorKind::kOutOfMemory, "그림을 담을 메모리가 부족합니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  // Fetched first, since the move below empties `pixels`.
  uint8_t* data = pixels.get();
  return PageBitmap(width, height, static_cast<size_t>(width) * 4, data,
                    std::shared_ptr<uint8_t[]>(std::move(pixels)));
}

Result<PageBitmap> PageBitmap::Adopt(CairoSurfacePtr surface) {
  cairo_surface_t* s = surface.get();
  if (s == nullptr || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 &&
       cairo_image_surface_get_format(s) != CAIRO_FORMAT_RGB24)) {
    return MakeError(ErrorKind::kInvalidArgument, "그림의 형식이 올바르지 않습니다.",
                     "not a 32-bit image surface");
  }
  // Completes pending drawing before the pixels are read directly.
  cairo_surface_flush(s);
  const int width = cairo_image_surface_get_width(s);
  const int height = cairo_image_surface_get_height(s);
  if (width <= 0 || height <= 0) {
    return MakeError(ErrorKind::kInvalidArgument, "그림의 크기가 0입니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  uint8_t* data = cairo_image_surface_get_data(s);
  // The surface must outlive `data`, which points into it, so its ownership moves into the shared
  // pointer.
  return PageBitmap(width, height, stride, data,
                    std::shared_ptr<cairo_surface_t>(surface.release(), cairo_surface_destroy));
}

// Bytes 33 22 11 (hex) give 0x112233. The coordinates are not checked; they must lie inside the
// bitmap.
uint32_t PageBitmap::RgbAt(int x, int y) const {
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

}  // namespace tolvane

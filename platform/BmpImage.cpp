/*
 * Turns the bytes of a Windows bitmap file into a cairo surface. DecodeBmp32 reads the headers and
 * checks each value before a later step relies on it, so sizes are computed from accepted fields
 * and the surface is made only once the file is known to hold all its pixels. CopyRows then does
 * the copying without checks of its own. Each refusal goes through Invalid, which carries the
 * reason as the error's detail.
 */
#include "platform/BmpImage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/PageBitmap.h"
#include "platform/Messages.h"

namespace tolvane {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER; V4 and V5 extend it
constexpr uint32_t kBiRgb = 0;
// The picture becomes a cairo image surface.
constexpr int32_t kMaxSide = kMaxCairoSide;

// Built byte by byte, so the result depends on neither the machine's byte order nor the alignment
// of `p`; the caller makes sure the bytes are there.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Error Invalid(std::string why) { return messages::BitmapUnreadable(std::move(why)); }

// Copies the stored rows (bottom-up unless `top_down`) of `bytes_per_pixel`
// blue, green, red (and unused) bytes into `surface`, top row first.
void CopyRows(const unsigned char* pixels, size_t row_bytes, size_t bytes_per_pixel, bool top_down,
              cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < height; ++y) {
    // With height 3 and bottom-up storage, output row 0 comes from stored row 2 and row 2 from
    // stored row 0.
    const int32_t stored_row = top_down ? y : height - 1 - y;
    const unsigned char* src = pixels + static_cast<size_t>(stored_row) * row_bytes;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * out_stride);
    for (int32_t x = 0; x < width; ++x, src += bytes_per_pixel) {
      // A 24-bit pixel has no fourth byte: src[3] would be the next pixel's blue, or lie beyond
      // the data at the very end.
      const uint32_t unused = bytes_per_pixel == 4 ? src[3] : 0;
      dst[x] = unused << 24 | static_cast<uint32_t>(src[2]) << 16 |
               static_cast<uint32_t>(src[1]) << 8 | src[0];
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

Result<CairoSurfacePtr> DecodeBmp32(const unsigned char* data, size_t size) {
  // 18 bytes reach just far enough to read the info header's own size at offset 14.
  if (data == nullptr || size < kFileHeaderSize + 4)
    return Invalid("file is too short for a bitmap header");
  if (data[0] != 'B' || data[1] != 'M') return Invalid("not a Windows bitmap (no 'BM' signature)");

  const uint32_t pixel_offset = Le32(data + 10);
  const uint32_t info_size = Le32(data + kFileHeaderSize);
  // Longer headers pass too, since the fields read below sit in the first 40 bytes.
  if (info_size < kInfoHeaderSize)
    return Invalid("unsupported bitmap header of " + std::to_string(info_size) + " bytes");
  if (size < kFileHeaderSize + info_size) return Invalid("file ends inside the bitmap header");

  const unsigned char* info = data + kFileHeaderSize;
  const auto width = static_cast<int32_t>(Le32(info + 4));
  const auto stored_height = static_cast<int32_t>(Le32(info + 8));
  const uint16_t planes = Le16(info + 12);
  const uint16_t bits = Le16(info + 14);
  const uint32_t compression = Le32(info + 16);

  if (planes != 1) return Invalid("bitmap has " + std::to_string(planes) + " planes, expected 1");
  if (bits != 32 && bits != 24)
    return Invalid(std::to_string(bits) + " bits per pixel; only 32 and 24 are supported");
  if (compression != kBiRgb)
    return Invalid("compressed bitmap (method " + std::to_string(compression) +
                   "); only BI_RGB is supported");
  // A negative height marks a top-down bitmap.
  const bool top_down = stored_height < 0;
  // INT32_MIN is refused here because the negation below would overflow: it has no positive
  // counterpart in 32 bits.
  if (width <= 0 || stored_height == 0 || stored_height == INT32_MIN)
    return Invalid("bitmap has no pixels (" + std::to_string(width) + " x " +
                   std::to_string(stored_height) + ")");
  const int32_t height = top_down ? -stored_height : stored_height;
  if (width > kMaxSide || height > kMaxSide)
    return Invalid("bitmap is too large (" + std::to_string(width) + " x " +
                   std::to_string(height) + ")");

  const size_t bytes_per_pixel = bits / 8;
  // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 +
  // 3) & ~3 gives 16. Rows of 32-bit pixels come out unchanged.
  const size_t row_bytes = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t{3};
  const size_t pixel_bytes = row_bytes * static_cast<size_t>(height);
  // Pixels may not overlap the headers, and an offset of at most `size` keeps the subtraction
  // below from wrapping around.
  if (pixel_offset < kFileHeaderSize + info_size || pixel_offset > size)
    return Invalid("pixel data offset " + std::to_string(pixel_offset) + " is outside the file");
  // The last row's padding counts as required; surplus bytes after the pixels are ignored.
  if (size - pixel_offset < pixel_bytes)
    return Invalid("file is truncated: " + std::to_string(pixel_bytes) +
                   " bytes of pixels expected, " + std::to_string(size - pixel_offset) +
                   " present");

  // Cairo reports failure through the surface's status, not by returning null.
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return Invalid(std::string("cannot make the image: ") +
                   cairo_status_to_string(cairo_surface_status(surface.get())));

  CopyRows(data + pixel_offset, row_bytes, bytes_per_pixel, top_down, surface.get());
  return surface;
}

}  // namespace tolvane

#include "capture/PngEncoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

namespace tolvane {
namespace {

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp in WritePng with the message kept here. As with the
// JPEG encoder, nothing with a destructor lives in WritePng's frame: the
// output vector and message are owned by the caller's Sink.
struct Sink {
  std::vector<unsigned char> bytes;
  std::string error;
};

void OnError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = message ? message : "libpng error";
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->bytes.insert(sink->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory for the encoded picture");
  }
}

void OnFlush(png_structp) {}

// Returns false with sink->error set when libpng failed.
bool WritePng(Sink* sink, const unsigned char* bgrx, int width, int height, int stride) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning);
  if (png == nullptr) {
    sink->error = "cannot start libpng";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    sink->error = "cannot start libpng";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, OnWrite, OnFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Fast settings: one cheap filter for every row and run-length matching
  // only. Measured on 1050 x 30050 pages, this stays within twice the JPEG
  // encoder's time where the default settings take five to ten times it.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_buffer_size(png, 1 << 20);
  png_write_info(png, info);
  // The memory order is blue, green, red, unused: libpng swaps to RGB and
  // drops the fourth byte as it writes.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, bgrx + static_cast<size_t>(stride) * static_cast<size_t>(y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<unsigned char>> EncodePng(const unsigned char* bgrx, int width, int height,
                                             int stride_bytes) {
  if (bgrx == nullptr || width <= 0 || height <= 0 ||
      stride_bytes < static_cast<long long>(width) * 4) {
    return MakeError(ErrorKind::kInvalidArgument, "PNG로 저장할 그림이 올바르지 않습니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  Sink sink;
  try {
    // Pages compress to a small part of their pixels; a first guess saves
    // most of the vector's regrowth.
    sink.bytes.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) / 8);
  } catch (const std::bad_alloc&) {
  }
  if (!WritePng(&sink, bgrx, width, height, stride_bytes)) {
    return MakeError(ErrorKind::kEncode, "PNG로 저장하지 못했습니다.", sink.error);
  }
  return std::move(sink.bytes);
}

}  // namespace tolvane

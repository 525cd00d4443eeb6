#include "codec/PngEncoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <string>
#include <thread>

#include "codec/Messages.h"

namespace tolvane {
namespace {

// The picture is compressed in horizontal strips on several threads, each
// strip an independent deflate stream ended on a byte boundary (a sync
// flush), the last one finished: joined, they are one valid zlib stream, as
// parallel gzip makes them. libpng writes the signature, the header and the
// chunks; zlib compresses. Fast settings: rows unfiltered (filter type
// "none"), zlib level 1, which on captured pages came out both faster and
// smaller than the "up" or "sub" filters or the run-length strategy.
constexpr int kLevel = 1;
// More than the JPEG encoder's eight: deflate does more work per pixel than
// the JPEG strips do, and with eight it came out 1.8-1.9 times their time.
constexpr int kMaxThreads = 12;
// Fewer rows than this per strip gain nothing from another thread.
constexpr int kMinStripRows = 256;
// Rows handed to zlib in one call.
constexpr int kBatchRows = 32;
// The largest chunk libpng may write is 2^31 - 1 bytes; far smaller chunks
// keep the CRC and the reader's buffers small.
constexpr size_t kChunkBytes = size_t{1} << 24;

struct Strip {
  int first_row = 0;
  int rows = 0;
  bool last = false;
  std::vector<unsigned char> deflated;
  uLong adler = 1;
  uLong raw_size = 0;
  bool failed = false;
  bool out_of_memory = false;
};

// A colour channel premultiplied by `alpha`, divided back (PNG's alpha is
// straight); nothing is left of a colour where the pixel is transparent.
unsigned char Unpremultiply(unsigned char channel, unsigned char alpha) {
  if (alpha == 0) return 0;
  return static_cast<unsigned char>(std::min(255, (channel * 255 + alpha / 2) / alpha));
}

// Filters (type 0) and compresses the strip's rows; BGRX becomes RGB, or
// premultiplied BGRA straight RGBA.
// Long because zlib's stream state, the filter byte and the row conversion
// share one loop over the rows; split, each part would need the stream.
void CompressStrip(const PixelRows& pixels, int width, Alpha alpha, Strip& strip) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    strip.failed = true;
    return;
  }
  const size_t channels = alpha == Alpha::kPremultiplied ? 4 : 3;
  const size_t row_bytes = 1 + static_cast<size_t>(width) * channels;
  // Rows go to zlib a batch at a time: fewer calls, same stream.
  std::vector<unsigned char> rows(row_bytes * kBatchRows);
  try {
    strip.deflated.resize(std::max<size_t>(row_bytes * strip.rows / 8, 1 << 16));
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    strip.failed = strip.out_of_memory = true;
    return;
  }
  size_t used = 0;
  strip.adler = adler32(0, nullptr, 0);
  auto run = [&](int flush) -> bool {
    while (true) {
      if (used == strip.deflated.size()) {
        try {
          strip.deflated.resize(strip.deflated.size() * 2);
        } catch (const std::bad_alloc&) {
          strip.out_of_memory = true;
          return false;
        }
      }
      z.next_out = strip.deflated.data() + used;
      z.avail_out = static_cast<uInt>(std::min<size_t>(strip.deflated.size() - used, 1u << 30));
      const uInt before = z.avail_out;
      const int status = deflate(&z, flush);
      used += before - z.avail_out;
      if (status == Z_STREAM_ERROR) return false;
      if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
        return true;
      }
    }
  };
  bool ok = true;
  const int end = strip.first_row + strip.rows;
  for (int y = strip.first_row; ok && y < end;) {
    const int batch = std::min(kBatchRows, end - y);
    unsigned char* to = rows.data();
    for (int i = 0; i < batch; ++i, ++y) {
      const unsigned char* from = pixels.Row(y);
      *to++ = 0;  // filter type "none"
      if (alpha == Alpha::kPremultiplied) {
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
          to[0] = Unpremultiply(from[2], from[3]);
          to[1] = Unpremultiply(from[1], from[3]);
          to[2] = Unpremultiply(from[0], from[3]);
          to[3] = from[3];
        }
        continue;
      }
      for (int x = 0; x < width; ++x, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    const auto size = static_cast<uInt>(row_bytes * static_cast<size_t>(batch));
    strip.adler = adler32(strip.adler, rows.data(), size);
    z.next_in = rows.data();
    z.avail_in = size;
    ok = run(Z_NO_FLUSH);
  }
  // Not the last strip: a sync flush ends it on a byte boundary with no
  // final block, so the next strip's stream can follow it directly.
  if (ok) ok = run(strip.last ? Z_FINISH : Z_SYNC_FLUSH);
  deflateEnd(&z);
  strip.raw_size = static_cast<uLong>(row_bytes) * static_cast<uLong>(strip.rows);
  strip.deflated.resize(used);
  strip.failed = !ok;
}

// What libpng writes into; the error text of a failure.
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

// The zlib stream's pieces, in order, to be written as IDAT chunks.
struct Pieces {
  const unsigned char* header;
  const std::vector<Strip>* strips;
  const unsigned char* trailer;
};

void WriteIdat(png_structp png, const unsigned char* data, size_t size) {
  static constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
  for (size_t done = 0; done < size; done += kChunkBytes) {
    png_write_chunk(png, kIdat, data + done, std::min(kChunkBytes, size - done));
  }
}

// Returns false with sink->error set when libpng failed. Nothing with a
// destructor lives in this frame, which setjmp guards: libpng's errors jump
// back here (as the JPEG encoder's do).
bool WritePng(Sink* sink, int width, int height, int color_type, const Pieces* pieces) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning);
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
               color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  WriteIdat(png, pieces->header, 2);
  for (const Strip& strip : *pieces->strips) {
    WriteIdat(png, strip.deflated.data(), strip.deflated.size());
  }
  WriteIdat(png, pieces->trailer, 4);
  static constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};
  png_write_chunk(png, kIend, nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<unsigned char>> EncodePng(const unsigned char* bgrx, int width, int height,
                                             int stride_bytes, Alpha alpha) {
  if (bgrx == nullptr) return messages::PngPictureWrong(width, height);
  return EncodePng(PixelRows(bgrx, stride_bytes), width, height, alpha);
}

Result<std::vector<unsigned char>> EncodePng(const PixelRows& rows, int width, int height,
                                             Alpha alpha) {
  if (width <= 0 || height <= 0 || rows.narrowest_stride() < static_cast<long long>(width) * 4) {
    return messages::PngPictureWrong(width, height);
  }
  const int threads = std::clamp(
      std::min(static_cast<int>(std::thread::hardware_concurrency()), height / kMinStripRows), 1,
      kMaxThreads);
  std::vector<Strip> strips(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    strips[i].first_row = static_cast<int>(static_cast<long long>(height) * i / threads);
    strips[i].rows =
        static_cast<int>(static_cast<long long>(height) * (i + 1) / threads) - strips[i].first_row;
    strips[i].last = i == threads - 1;
  }
  {
    std::vector<std::jthread> workers;
    for (int i = 1; i < threads; ++i) {
      workers.emplace_back([&, i] { CompressStrip(rows, width, alpha, strips[i]); });
    }
    CompressStrip(rows, width, alpha, strips[0]);
  }
  uLong adler = adler32(0, nullptr, 0);
  for (const Strip& strip : strips) {
    if (strip.failed) {
      return messages::PngEncodeFailed(
          strip.out_of_memory ? ErrorKind::kOutOfMemory : ErrorKind::kEncode,
          strip.out_of_memory ? "out of memory" : "zlib failed");
    }
    adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.raw_size));
  }
  // zlib's header (deflate, 32 KiB window, fastest), and the check value.
  const unsigned char header[2] = {0x78, 0x01};
  const unsigned char trailer[4] = {
      static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
      static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  const Pieces pieces{header, &strips, trailer};
  Sink sink;
  size_t total = 64;
  for (const Strip& strip : strips) total += strip.deflated.size() + 12;
  try {
    sink.bytes.reserve(total + 12 * (total / kChunkBytes + 3));
  } catch (const std::bad_alloc&) {
    return messages::PngEncodeFailed(ErrorKind::kOutOfMemory, "out of memory");
  }
  const int color_type =
      alpha == Alpha::kPremultiplied ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  if (!WritePng(&sink, width, height, color_type, &pieces)) {
    return messages::PngEncodeFailed(ErrorKind::kEncode, sink.error);
  }
  return std::move(sink.bytes);
}

}  // namespace tolvane

#include "codec/JpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/MallocPtr.h"
#include "codec/JpegStripEncoder.h"
#include "codec/LibjpegCompress.h"
#include "codec/Messages.h"

namespace tolvane {

namespace {

using jpeg_internal::CompressInStrips;
using jpeg_internal::Configure;
using jpeg_internal::ErrorTrap;
using jpeg_internal::FromTrap;
using jpeg_internal::InstallErrorTrap;
using jpeg_internal::kMcuRows;
using jpeg_internal::OutOfMemory;
using jpeg_internal::TooLarge;
using jpeg_internal::WriteRows;

static_assert(kMaxJpegSide == JPEG_MAX_DIMENSION);

// Automatic thread counts: at most this many threads, each with at least
// this many pixels (smaller pictures take one thread; starting threads and
// compressors would cost more than they save).
constexpr int kMaxAutoThreads = 8;
constexpr long long kMinPixelsPerThread = 512 * 1024;
// The most strips a picture is cut into, whatever the caller asks for.
constexpr int kMaxStrips = 64;

// ---------------------------------------------------------------------------
// The whole picture on one thread: libjpeg from pixels to file.

// Everything the libjpeg calls touch. It lives in the caller's frame so that
// RunCompress, the function that calls setjmp, has no locals whose values
// matter after a longjmp.
struct CompressJob {
  const PixelRows* rows;
  int width;
  int height;
  int quality;

  jpeg_compress_struct cinfo;
  ErrorTrap trap;
  // In: the caller's buffer and its size. Out: where the file ended up and
  // its length.
  unsigned char* out;
  unsigned long out_size;
};

// Runs libjpeg over the job. Returns false when libjpeg reported an error
// (its text is in job->trap). No object with a destructor may live in this
// frame: the longjmp from the error trap would skip it.
bool RunCompress(CompressJob* job) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  InstallErrorTrap(cinfo, &job->trap);
  if (setjmp(job->trap.jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }

  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job->out, &job->out_size);
  Configure(cinfo, job->width, job->height, job->quality);
  jpeg_start_compress(cinfo, TRUE);
  WriteRows(cinfo, *job->rows, 0, job->height);
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

// The most bytes a baseline JPEG of this size with 2x2 chroma subsampling can
// take: three bytes per pixel of the picture padded to whole 16 x 16 blocks,
// plus room for the headers (the bound TurboJPEG uses for its buffers).
size_t WorstCaseJpegSize(int width, int height) {
  const size_t padded_width = (static_cast<size_t>(width) + 15) / 16 * 16;
  const size_t padded_height = (static_cast<size_t>(height) + 15) / 16 * 16;
  return padded_width * padded_height * 3 + 2048;
}

Result<std::vector<unsigned char>> CompressWhole(const PixelRows& rows, int width, int height,
                                                 int quality) {
  // jpeg_mem_dest gets a buffer that always suffices, so libjpeg never
  // reallocates it: no copying while the buffer grows, and no buffer of
  // libjpeg's own to lose when an error ends the work half way (its
  // jpeg_mem_dest does not hand that one back until the end). Only the pages
  // actually written are ever backed by memory.
  const size_t capacity = WorstCaseJpegSize(width, height);
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(capacity)));
  if (!buffer) return OutOfMemory();

  CompressJob job{};
  job.rows = &rows;
  job.width = width;
  job.height = height;
  job.quality = quality;
  job.out = buffer.get();
  job.out_size = capacity;

  if (!RunCompress(&job)) return FromTrap(job.trap, width, height);
  // Should libjpeg have needed more after all, the bytes are in a buffer it
  // allocated, which is ours to free as well.
  MallocPtr<unsigned char> grown(job.out != buffer.get() ? job.out : nullptr);
  return std::vector<unsigned char>(job.out, job.out + job.out_size);
}

Status CheckArguments(const unsigned char* bgrx, int width, int height, std::ptrdiff_t stride_bytes,
                      int quality) {
  if (width <= 0 || height <= 0) {
    return messages::EmptyPictureForJpeg(width, height);
  }
  if (bgrx == nullptr || stride_bytes / 4 < width) {
    return messages::JpegEncodeFailed(ErrorKind::kInvalidArgument,
                                      "row stride " + std::to_string(stride_bytes) +
                                          " is too small for width " + std::to_string(width));
  }
  if (quality < 1 || quality > 100) {
    return messages::JpegQualityOutOfRange(quality);
  }
  return Ok{};
}

int StripCount(int width, int height, int threads) {
  if (threads <= 0) threads = JpegEncoderThreads(width, height);
  const int mcu_rows = (height + kMcuRows - 1) / kMcuRows;
  return std::clamp(threads, 1, std::min(mcu_rows, kMaxStrips));
}

Result<std::vector<unsigned char>> Compress(const PixelRows& rows, int width, int height,
                                            int quality, int threads) {
  const int strips = StripCount(width, height, threads);
  if (strips == 1) return CompressWhole(rows, width, height, quality);
  return CompressInStrips(rows, width, height, quality, strips);
}

}  // namespace

int JpegEncoderThreads(int width, int height) {
  const long long pixels = static_cast<long long>(std::max(width, 0)) * std::max(height, 0);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const long long by_size = std::max(1LL, pixels / kMinPixelsPerThread);
  return static_cast<int>(std::min<long long>({kMaxAutoThreads, cores, by_size}));
}

Result<std::vector<unsigned char>> EncodeJpeg(const unsigned char* bgrx, int width, int height,
                                              int stride_bytes, int quality, int threads) {
  return EncodeJpeg(PixelRows(bgrx, stride_bytes), width, height, quality, threads);
}

Result<std::vector<unsigned char>> EncodeJpeg(const PixelRows& rows, int width, int height,
                                              int quality, int threads) {
  TOLVANE_TRY(CheckArguments(rows.Row(0), width, height, rows.narrowest_stride(), quality));
  if (width > kMaxJpegSide || height > kMaxJpegSide) return TooLarge(width, height, {});
  return Compress(rows, width, height, quality, threads);
}

namespace jpeg_internal {

Result<std::vector<unsigned char>> EncodeJpegWithoutSizeLimit(const unsigned char* bgrx, int width,
                                                              int height, int stride_bytes,
                                                              int quality, int threads) {
  TOLVANE_TRY(CheckArguments(bgrx, width, height, stride_bytes, quality));
  return Compress(PixelRows(bgrx, stride_bytes), width, height, quality, threads);
}

}  // namespace jpeg_internal

}  // namespace tolvane

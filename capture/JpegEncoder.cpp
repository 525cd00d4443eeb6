#include "capture/JpegEncoder.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/MallocPtr.h"

namespace tolvane {

namespace {

static_assert(kMaxJpegSide == JPEG_MAX_DIMENSION);

// Rows handed to libjpeg at a time: one MCU row with 2x2 subsampling, so
// libjpeg's downsampler gets whole row groups per call.
constexpr int kRowsPerBatch = 16;

const char kEncodeFailed[] = "그림을 JPEG로 바꾸지 못했습니다.";

// libjpeg's error manager, extended with the place to jump back to and the
// text of the last message. `pub` must stay first: libjpeg hands our
// callbacks a pointer to it.
struct ErrorTrap {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int message_code;
};

// libjpeg calls this on a fatal error; the default would print and exit().
// We keep the text and jump back to RunCompress, which cleans up.
void TrapErrorExit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  trap->message_code = cinfo->err->msg_code;
  std::longjmp(trap->jump, 1);
}

// Warnings and trace messages: kept instead of printed to stderr.
void KeepMessage(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  trap->message_code = cinfo->err->msg_code;
}

// Everything the libjpeg calls touch. It lives in the caller's frame so that
// RunCompress, the function that calls setjmp, has no locals whose values
// matter after a longjmp.
struct CompressJob {
  const unsigned char* bgrx;
  int width;
  int height;
  std::ptrdiff_t stride;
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
// frame: the longjmp from TrapErrorExit would skip it.
bool RunCompress(CompressJob* job) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  cinfo->err = jpeg_std_error(&job->trap.pub);
  job->trap.pub.error_exit = TrapErrorExit;
  job->trap.pub.output_message = KeepMessage;
  if (setjmp(job->trap.jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }

  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job->out, &job->out_size);
  cinfo->image_width = static_cast<JDIMENSION>(job->width);
  cinfo->image_height = static_cast<JDIMENSION>(job->height);
  // libjpeg-turbo reads the pixels as they are in memory: no copy into RGB
  // rows first, and the same bytes as from RGB.
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_start_compress(cinfo, TRUE);

  JSAMPROW rows[kRowsPerBatch];
  while (cinfo->next_scanline < cinfo->image_height) {
    const int first = static_cast<int>(cinfo->next_scanline);
    const int count = std::min(kRowsPerBatch, job->height - first);
    // libjpeg only reads through these pointers.
    for (int i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(job->bgrx + (first + i) * job->stride);
    }
    jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
  }

  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

Status CheckArguments(const unsigned char* bgrx, int width, int height, int stride_bytes,
                      int quality) {
  if (width <= 0 || height <= 0) {
    return MakeError(ErrorKind::kInvalidArgument, "빈 그림은 JPEG로 저장할 수 없습니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  if (bgrx == nullptr || stride_bytes / 4 < width) {
    return MakeError(ErrorKind::kInvalidArgument, kEncodeFailed,
                     "row stride " + std::to_string(stride_bytes) + " is too small for width " +
                         std::to_string(width));
  }
  if (quality < 1 || quality > 100) {
    return MakeError(ErrorKind::kInvalidArgument, "JPEG 품질은 1에서 100 사이여야 합니다.",
                     "quality " + std::to_string(quality));
  }
  return Ok{};
}

Error TooLarge(int width, int height, std::string detail) {
  return MakeError(ErrorKind::kPageTooLarge,
                   "그림이 너무 큽니다: " + std::to_string(width) + " x " + std::to_string(height) +
                       " 픽셀 (JPEG는 한 변이 65,500 픽셀까지입니다)",
                   std::move(detail));
}

// The most bytes a baseline JPEG of this size with 2x2 chroma subsampling can
// take: three bytes per pixel of the picture padded to whole 16 x 16 blocks,
// plus room for the headers (the bound TurboJPEG uses for its buffers).
size_t WorstCaseJpegSize(int width, int height) {
  const size_t padded_width = (static_cast<size_t>(width) + 15) / 16 * 16;
  const size_t padded_height = (static_cast<size_t>(height) + 15) / 16 * 16;
  return padded_width * padded_height * 3 + 2048;
}

Result<std::vector<unsigned char>> Compress(const unsigned char* bgrx, int width, int height,
                                            int stride_bytes, int quality) {
  // jpeg_mem_dest gets a buffer that always suffices, so libjpeg never
  // reallocates it: no copying while the buffer grows, and no buffer of
  // libjpeg's own to lose when an error ends the work half way (its
  // jpeg_mem_dest does not hand that one back until the end). Only the pages
  // actually written are ever backed by memory.
  const size_t capacity = WorstCaseJpegSize(width, height);
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(capacity)));
  if (!buffer) return MakeError(ErrorKind::kEncode, kEncodeFailed, std::strerror(ENOMEM));
  CompressJob job{};
  job.bgrx = bgrx;
  job.width = width;
  job.height = height;
  job.stride = stride_bytes;
  job.quality = quality;
  job.out = buffer.get();
  job.out_size = capacity;

  const bool done = RunCompress(&job);
  if (!done) {
    std::string detail = job.trap.message;
    if (job.trap.message_code == JERR_IMAGE_TOO_BIG) return TooLarge(width, height, detail);
    return MakeError(ErrorKind::kEncode, kEncodeFailed, std::move(detail));
  }
  // Should libjpeg have needed more after all, the bytes are in a buffer it
  // allocated, which is ours to free as well.
  MallocPtr<unsigned char> grown(job.out != buffer.get() ? job.out : nullptr);
  return std::vector<unsigned char>(job.out, job.out + job.out_size);
}

}  // namespace

Result<std::vector<unsigned char>> EncodeJpeg(const unsigned char* bgrx, int width, int height,
                                              int stride_bytes, int quality) {
  TOLVANE_TRY(CheckArguments(bgrx, width, height, stride_bytes, quality));
  if (width > kMaxJpegSide || height > kMaxJpegSide) return TooLarge(width, height, {});
  return Compress(bgrx, width, height, stride_bytes, quality);
}

namespace jpeg_internal {

Result<std::vector<unsigned char>> EncodeJpegWithoutSizeLimit(const unsigned char* bgrx, int width,
                                                              int height, int stride_bytes,
                                                              int quality) {
  TOLVANE_TRY(CheckArguments(bgrx, width, height, stride_bytes, quality));
  return Compress(bgrx, width, height, stride_bytes, quality);
}

}  // namespace jpeg_internal

}  // namespace tolvane

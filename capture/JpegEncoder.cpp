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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/MallocPtr.h"

namespace tolvane {

namespace {

static_assert(kMaxJpegSide == JPEG_MAX_DIMENSION);

// Rows converted to RGB and handed to libjpeg at a time: one MCU row with
// 2x2 subsampling, so libjpeg's downsampler gets whole row groups per call.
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

// Copies `count` pixels from blue, green, red, unused bytes to red, green,
// blue bytes, one byte at a time.
void BgrxToRgbPlain(const unsigned char* src, unsigned char* dst, int count) {
  for (int x = 0; x < count; ++x, src += 4, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one SSSE3 byte shuffle per four pixels. The conversion reads
// the whole picture from memory once, and the byte loop above is slow
// enough to make encoding noticeably slower than cjpeg reading a PPM file;
// this keeps it close to the speed of a plain memory copy.
__attribute__((target("ssse3"))) void BgrxToRgbSsse3(const unsigned char* src, unsigned char* dst,
                                                     int count) {
  // Output bytes 0..11 take R, G, B of the four pixels; 12..15 are zeroed
  // and overwritten by the next group.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  // Each store writes 16 bytes for 12 bytes of pixels, so stop while at
  // least two more pixels follow and the extra bytes stay inside the row.
  for (; x + 6 <= count; x += 4, src += 16, dst += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(pixels, order));
  }
  BgrxToRgbPlain(src, dst, count - x);
}
#endif

using RowConverter = void (*)(const unsigned char*, unsigned char*, int);

RowConverter PickRowConverter() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) return BgrxToRgbSsse3;
#endif
  return BgrxToRgbPlain;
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
  unsigned char* rgb_rows;  // kRowsPerBatch rows of width * 3 bytes
  RowConverter convert;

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
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_start_compress(cinfo, TRUE);

  JSAMPROW rows[kRowsPerBatch];
  const std::ptrdiff_t rgb_stride = static_cast<std::ptrdiff_t>(job->width) * 3;
  for (int i = 0; i < kRowsPerBatch; ++i) rows[i] = job->rgb_rows + i * rgb_stride;

  while (cinfo->next_scanline < cinfo->image_height) {
    const int first = static_cast<int>(cinfo->next_scanline);
    const int count = std::min(kRowsPerBatch, job->height - first);
    for (int i = 0; i < count; ++i) {
      job->convert(job->bgrx + (first + i) * job->stride, rows[i], job->width);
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
  std::vector<unsigned char> rgb_rows(static_cast<size_t>(width) * 3 * kRowsPerBatch);

  CompressJob job{};
  job.bgrx = bgrx;
  job.width = width;
  job.height = height;
  job.stride = stride_bytes;
  job.quality = quality;
  job.rgb_rows = rgb_rows.data();
  static const RowConverter convert = PickRowConverter();
  job.convert = convert;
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

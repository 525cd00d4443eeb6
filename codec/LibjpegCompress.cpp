#include "codec/LibjpegCompress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "codec/Messages.h"

namespace tolvane::jpeg_internal {

namespace {

// libjpeg calls this on a fatal error; the default would print and exit().
// We keep the text and jump back to the function that called setjmp, which
// cleans up.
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

}  // namespace

void InstallErrorTrap(jpeg_compress_struct* cinfo, ErrorTrap* trap) {
  cinfo->err = jpeg_std_error(&trap->pub);
  trap->pub.error_exit = TrapErrorExit;
  trap->pub.output_message = KeepMessage;
}

void Configure(jpeg_compress_struct* cinfo, int width, int height, int quality) {
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
}

// Hands rows [first, first + count) of the picture to libjpeg, one MCU row
// at a time.
void WriteRows(jpeg_compress_struct* cinfo, const PixelRows& pixels, int first, int count) {
  JSAMPROW rows[kMcuRows];
  for (int done = 0; done < count; done += kMcuRows) {
    const int batch = std::min(kMcuRows, count - done);
    // libjpeg only reads through these pointers.
    for (int i = 0; i < batch; ++i) {
      rows[i] = const_cast<JSAMPROW>(pixels.Row(first + done + i));
    }
    jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(batch));
  }
}

Error TooLarge(int width, int height, std::string detail) {
  return messages::TooLargeForJpeg(width, height, std::move(detail));
}

// libjpeg's error as this program's: the size limit as kPageTooLarge, the
// rest as kEncode.
Error FromTrap(const ErrorTrap& trap, int width, int height) {
  std::string detail = trap.message;
  if (trap.message_code == JERR_IMAGE_TOO_BIG) return TooLarge(width, height, detail);
  return messages::JpegEncodeFailed(ErrorKind::kEncode, std::move(detail));
}

Error OutOfMemory() {
  return messages::JpegEncodeFailed(ErrorKind::kOutOfMemory, std::strerror(ENOMEM));
}

}  // namespace tolvane::jpeg_internal

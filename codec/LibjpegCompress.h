#pragma once
// What the two JPEG encoders (the whole picture on one thread in
// JpegEncoder.cpp, tall pictures in strips in JpegStripEncoder.cpp) take
// from libjpeg in the same way: the error trap, the settings, the rows, and
// libjpeg's errors as this program's. Only the codec's own files include it.

// jpeglib.h expects FILE and size_t to be declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <string>

#include "base/PixelRows.h"
#include "base/Result.h"

namespace tolvane::jpeg_internal {

// Rows of one MCU row with 2x2 subsampling. Rows go to libjpeg in batches of
// this many, so its downsampler gets whole row groups per call, and strips
// start on multiples of it.
inline constexpr int kMcuRows = 16;

// libjpeg's error manager, extended with the place to jump back to and the
// text of the last message. `pub` must stay first: libjpeg hands our
// callbacks a pointer to it.
struct ErrorTrap {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int message_code;
};

// Makes `trap` the compressor's error manager: a fatal error jumps back to
// trap->jump (the caller's setjmp) with its text kept, and warnings are kept
// instead of printed.
void InstallErrorTrap(jpeg_compress_struct* cinfo, ErrorTrap* trap);

// The settings of `cjpeg -dct float -quality Q`, for pixels in memory order
// blue, green, red, unused: libjpeg-turbo reads them as they are, with the
// same bytes as from RGB.
void Configure(jpeg_compress_struct* cinfo, int width, int height, int quality);

// Hands rows [first, first + count) of the picture to libjpeg, one MCU row
// at a time.
void WriteRows(jpeg_compress_struct* cinfo, const PixelRows& rows, int first, int count);

// A picture with a side over libjpeg's limit.
Error TooLarge(int width, int height, std::string detail);

// libjpeg's error as this program's: the size limit as kPageTooLarge, the
// rest as kEncode.
Error FromTrap(const ErrorTrap& trap, int width, int height);

Error OutOfMemory();

}  // namespace tolvane::jpeg_internal

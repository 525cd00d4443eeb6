/*
 * Builds the base layer's errors and number texts: each sentence is fixed, and what varies, such
 * as a size from SizeDetail, goes into the error's detail, which Describe() puts in parentheses.
 */
#include "base/Messages.h"

namespace tolvane::messages {

std::string Grouped(long long n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: 65500 gets its comma at i = 2, where 5 - 2 = 3. Without i >
    // 0, 100 would begin with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string SizeDetail(long long width, long long height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string SizeText(long long width, long long height) {
  return SizeDetail(width, height) + " 픽셀";
}

Error Cancelled() { return MakeError(ErrorKind::kCancelled, "작업이 취소되었습니다."); }

// PageBitmap also reports negative sides through this, and a stack without parts as 0 x 0.
Error PictureSizeZero(long long width, long long height) {
  return MakeError(ErrorKind::kInvalidArgument, "그림의 크기가 0입니다.",
                   SizeDetail(width, height));
}

Error NoMemoryForPicture(long long width, long long height) {
  return MakeError(ErrorKind::kOutOfMemory, "그림을 담을 메모리가 부족합니다.",
                   SizeDetail(width, height));
}

Error PictureFormatWrong(std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument, "그림의 형식이 올바르지 않습니다.",
                   std::move(detail));
}

}  // namespace tolvane::messages

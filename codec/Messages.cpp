/*
 * Turns each failure of encoding a picture or saving a file into an Error: a Korean sentence for
 * the user and, in most cases, a separate technical detail such as a size or a library's text. The
 * three encode failures take their ErrorKind from the caller, because one sentence covers both a
 * library error and a lack of memory; the other functions fix it themselves.
 */
#include "codec/Messages.h"

#include "base/Messages.h"
#include "codec/JpegEncoder.h"
#include "codec/WebpEncoder.h"

namespace tolvane::messages {

Error EmptyPictureForJpeg(long long width, long long height) {
  return MakeError(ErrorKind::kInvalidArgument, "빈 그림은 JPEG로 저장할 수 없습니다.",
                   SizeDetail(width, height));
}

Error JpegQualityOutOfRange(int quality) {
  return MakeError(ErrorKind::kInvalidArgument, "JPEG 품질은 1에서 100 사이여야 합니다.",
                   "quality " + std::to_string(quality));
}

Error JpegEncodeFailed(ErrorKind kind, std::string detail) {
  return MakeError(kind, "그림을 JPEG로 바꾸지 못했습니다.", std::move(detail));
}

// The limit in the sentence is formatted from kMaxJpegSide, so the text follows the constant. When
// FromTrap is the caller, detail is libjpeg's own message.
Error TooLargeForJpeg(long long width, long long height, std::string detail) {
  return MakeError(ErrorKind::kPageTooLarge,
                   "그림이 너무 큽니다: " + SizeText(width, height) + " (JPEG는 한 변이 " +
                       Grouped(kMaxJpegSide) + " 픽셀까지입니다)",
                   std::move(detail));
}

// EncodePng also returns this for null pixels or a stride below width * 4, so the size in the
// detail can look normal: 100 x 100 with a stride of 300 bytes fails because a row needs 400.
Error PngPictureWrong(long long width, long long height) {
  return MakeError(ErrorKind::kInvalidArgument, "PNG로 저장할 그림이 올바르지 않습니다.",
                   SizeDetail(width, height));
}

Error PngEncodeFailed(ErrorKind kind, std::string detail) {
  return MakeError(kind, "PNG로 저장하지 못했습니다.", std::move(detail));
}

Error WebpPictureWrong(long long width, long long height) {
  return MakeError(ErrorKind::kInvalidArgument, "WebP로 저장할 그림이 올바르지 않습니다.",
                   SizeDetail(width, height));
}

// The range is spelled out in the sentence, so it has to change together with the check in
// EncodeWebp.
Error WebpQualityOutOfRange(int quality) {
  return MakeError(ErrorKind::kInvalidArgument, "WebP 품질은 1에서 100 사이여야 합니다.",
                   "quality " + std::to_string(quality));
}

Error TooLargeForWebp(long long width, long long height) {
  return MakeError(ErrorKind::kPageTooLarge, "그림이 너무 큽니다: " + SizeText(width, height) +
                                                 " (WebP는 한 변이 " + Grouped(kMaxWebpSide) +
                                                 " 픽셀까지입니다)");
}

Error WebpEncodeFailed(ErrorKind kind, std::string detail) {
  return MakeError(kind, "WebP로 저장하지 못했습니다.", std::move(detail));
}

Error NothingToSave(std::string path) {
  return MakeError(ErrorKind::kInvalidArgument, "저장할 내용이 없습니다.", std::move(path));
}

Error NoFileName() {
  return MakeError(ErrorKind::kInvalidArgument, "저장할 파일 이름이 없습니다.");
}

Error NoFolder(std::string detail) {
  return MakeError(ErrorKind::kWrite, "저장할 폴더가 없습니다.", std::move(detail));
}

Error CannotCreateInFolder(std::string detail) {
  return MakeError(ErrorKind::kWrite, "이 폴더에는 파일을 만들 수 없습니다.", std::move(detail));
}

Error NoPermission(std::string detail) {
  return MakeError(ErrorKind::kWrite, "이 폴더에 쓸 권한이 없습니다.", std::move(detail));
}

Error FolderInTheWay(std::string detail) {
  return MakeError(ErrorKind::kWrite, "같은 이름의 폴더가 있습니다.", std::move(detail));
}

Error SaveFailed(std::string detail) {
  return MakeError(ErrorKind::kWrite, "파일을 저장하지 못했습니다.", std::move(detail));
}

Error WriteIncomplete(std::string detail) {
  return MakeError(ErrorKind::kWrite, "파일을 끝까지 쓰지 못했습니다.", std::move(detail));
}

// The sentence tells the user that the existing entry was not replaced, so return this only while
// that still holds.
Error NotAFile(std::string detail) {
  return MakeError(ErrorKind::kWrite, "같은 이름의 장치나 특수 파일이 있어 바꾸지 않았습니다.",
                   std::move(detail));
}

}  // namespace tolvane::messages

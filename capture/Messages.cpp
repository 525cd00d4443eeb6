/*
 * Turns a capture failure already decided elsewhere into an Error: a kind, a Korean sentence for
 * the user and, in some, a detail with the raw values. The functions keep no state and can be
 * called in any order. CheckPictureSize, LoadAndHold and FrameFor pick one and return it as their
 * own result.
 */
#include "capture/Messages.h"

#include "base/Messages.h"
#include "capture/PageCapture.h"
#include "codec/JpegEncoder.h"
#include "web_view/WebView.h"

namespace tolvane::messages {

// The PNG hint repeats the two checks CheckPictureSize makes after the format's side, so the three
// must change together. Height counts only through the pixel total: 1,000 x 70,000 is tested as
// 70,000,000 pixels.
Error PageTooLarge(long long width, long long height, int max_side, const char* format) {
  // PNG has no side limit of its own: a picture that one snapshot can draw
  // and the memory can hold can be saved as PNG.
  const bool fits_png = width <= kMaxSnapshotSide && width * height <= kMaxPicturePixels;
  return MakeError(ErrorKind::kPageTooLarge,
                   std::string("페이지가 너무 커서 ") + format + "로 저장할 수 없습니다: " +
                       SizeText(width, height) + " (한 변은 " + Grouped(max_side) +
                       " 픽셀까지입니다)." + (fits_png ? " PNG로는 저장할 수 있습니다." : ""));
}

Error PageTooWide(long long width, long long height) {
  return MakeError(ErrorKind::kPageTooLarge,
                   "페이지가 너무 넓어 그릴 수 없습니다: " + SizeText(width, height) + " (너비는 " +
                       Grouped(kMaxSnapshotSide) + " 픽셀까지입니다).");
}

Error PageTooLargeForMemory(long long width, long long height) {
  return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 커서 메모리에 담을 수 없습니다: " +
                                                 SizeText(width, height) + ".");
}

// The whole time allowed, not what was left; WaitForPage cuts it to full seconds, so 1,500 ms
// reads as 1.
Error LoadTimedOut(long long seconds) {
  return MakeError(ErrorKind::kTimeout,
                   "페이지를 " + std::to_string(seconds) + "초 안에 다 불러오지 못했습니다.");
}

// The first page is not counted: at 5 hops, six pages have loaded and another has begun.
Error EndlessRedirects(int hops) {
  return MakeError(ErrorKind::kLoadFailed, "페이지가 다른 주소로 끝없이 넘어갑니다.",
                   std::to_string(hops) + " pages");
}

Error FrameOutsidePicture(int x, int y, int width, int height) {
  return MakeError(ErrorKind::kInvalidArgument, "그림에서 잘라 낼 부분이 그림 밖에 있습니다.",
                   std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) +
                       " x " + std::to_string(height));
}

Error NoViewToDraw() { return MakeError(ErrorKind::kEngine, "그릴 웹 보기가 없습니다."); }

Error TargetSizeNotSource(int source_width, int source_height, int target_width,
                          int target_height) {
  return MakeError(ErrorKind::kInvalidArgument, "그림은 그린 크기 그대로만 저장할 수 있습니다.",
                   std::to_string(source_width) + " x " + std::to_string(source_height) +
                       " drawn, " + std::to_string(target_width) + " x " +
                       std::to_string(target_height) + " asked for");
}

Error SelectorMissing(const std::string& selector) {
  return MakeError(ErrorKind::kNoElement, "선택자에 맞는 요소가 페이지에 없습니다.", selector);
}

// FrameFor also returns this for a box that rounds to under one device pixel or lies wholly
// outside the picture.
Error SelectorEmpty(const std::string& selector) {
  return MakeError(ErrorKind::kNoElement, "선택자에 맞는 요소의 크기가 0입니다.", selector);
}

// All values are CSS pixels, before scaling. A rectangle partly on the page is trimmed instead.
Error ClipOutsidePage(int x, int y, int width, int height, long long page_width,
                      long long page_height) {
  return MakeError(ErrorKind::kNoElement, "잘라 낼 부분이 페이지 밖에 있습니다.",
                   "--clip " + std::to_string(x) + "," + std::to_string(y) + "," +
                       std::to_string(width) + "," + std::to_string(height) + " of a " +
                       SizeDetail(page_width, page_height) + " page");
}

}  // namespace tolvane::messages

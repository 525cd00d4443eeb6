/*
 * Turns each failure of loading, scripting, sizing, measuring or drawing into an Error: a kind for
 * code to branch on, a Korean sentence for the user and, for most, a detail such as an address, a
 * size or the engine's words. LoadState keeps such an Error as the outcome of a load, and
 * PageDrawer returns one in place of a bitmap. The functions share no state, so they can be called
 * in any order.
 */
#include "web_view/Messages.h"

namespace tolvane::messages {

Error NoAddress() { return MakeError(ErrorKind::kInvalidArgument, "주소를 입력하세요."); }

Error AddressInvalid(std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument, "주소가 올바르지 않습니다.", std::move(detail));
}

Error ScriptAddressRefused(std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument,
                   "javascript: 주소는 페이지가 아니라서 저장할 수 없습니다.", std::move(detail));
}

Error AddressIsDownload(std::string address) {
  return MakeError(ErrorKind::kLoadFailed, "이 주소는 웹 페이지가 아니라 내려받는 파일입니다.",
                   std::move(address));
}

// Takes the reason where AddressIsDownload takes the address: LoadState::Failed passes a different
// one of its arguments to each.
Error AddressCannotShow(std::string reason) {
  return MakeError(ErrorKind::kLoadFailed, "웹 엔진이 열 수 없는 주소입니다.", std::move(reason));
}

Error LoadFailed(std::string reason) {
  return MakeError(ErrorKind::kLoadFailed, "페이지를 불러오지 못했습니다.", std::move(reason));
}

Error CertificateRefused(std::string problems) {
  return MakeError(ErrorKind::kLoadFailed, "인증서가 올바르지 않아 페이지를 열지 않았습니다.",
                   std::move(problems));
}

Error RedirectedToLocalFile(std::string target) {
  return MakeError(ErrorKind::kLoadFailed,
                   "이 주소는 이 컴퓨터의 파일로 넘겨 보내서 열지 않았습니다.",
                   "redirected to a local file: " + target);
}

// LoadState passes 0 when the view did not show the empty page, and GLib gives -1 for an address
// that names no port; both get the sentence without a number. With port 25 the sentence contains
// "(25)".
Error AddressNotOpened(int port, std::string address) {
  return MakeError(
      ErrorKind::kLoadFailed,
      port > 0 ? "웹 엔진이 막아 둔 포트(" + std::to_string(port) + ")라 이 주소를 열 수 없습니다."
               : std::string("웹 엔진이 이 주소를 열지 않았습니다."),
      std::move(address));
}

Error WebsiteDataNotCleared(std::string detail) {
  return MakeError(ErrorKind::kEngine, "이전 페이지가 남긴 웹사이트 데이터를 지우지 못했습니다.",
                   std::move(detail));
}

// The detail is fixed, and EngineOptions.h quotes it word for word, so the two change together.
Error PageUsedTooMuchMemory() {
  return MakeError(ErrorKind::kEngine,
                   "페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다.",
                   "the page used too much memory");
}

Error PageProcessEnded(std::string detail) {
  return MakeError(ErrorKind::kEngine, "웹 엔진의 페이지 프로세스가 멈췄습니다.",
                   std::move(detail));
}

// A plain string and not an Error, since the page still runs; the caller adds the line end.
std::string OutsideSandboxLine(const std::string& why) {
  return "웹 엔진의 페이지 프로세스가 샌드박스 밖에서 돌고 있습니다 (" + why + ")";
}

Error ScriptFailed(std::string detail) {
  return MakeError(ErrorKind::kScript, "페이지에서 스크립트를 실행하지 못했습니다.",
                   std::move(detail));
}

Error ScriptNotAnswering(std::string detail) {
  return MakeError(ErrorKind::kTimeout, "페이지의 스크립트가 응답하지 않습니다.",
                   std::move(detail));
}

Error WaitForNeverTrue(const std::string& expression) {
  return MakeError(ErrorKind::kTimeout, "기다리는 조건이 제한 시간 안에 참이 되지 않았습니다.",
                   "--wait-for " + expression);
}

Error ViewNotResized(int width, int height) {
  return MakeError(ErrorKind::kTimeout, "웹 보기의 크기를 바꾸지 못했습니다.",
                   std::to_string(width) + " x " + std::to_string(height));
}

Error PageNotLaidOut(int width, int height) {
  return MakeError(ErrorKind::kTimeout, "페이지가 새 크기에 맞춰 다시 배치되지 않았습니다.",
                   std::to_string(width) + " x " + std::to_string(height));
}

Error PageNotMeasurable(std::string detail) {
  return MakeError(ErrorKind::kScript, "페이지의 크기를 잴 수 없습니다.", std::move(detail));
}

// Has a kind of its own, so a caller can tell a document without a body from a measurement that
// failed (kScript).
Error NoBody() { return MakeError(ErrorKind::kNoBody, "문서에 본문(body)이 없습니다."); }

Error SelectorInvalid(const std::string& selector, const std::string& why) {
  return MakeError(ErrorKind::kInvalidArgument, "선택자가 올바르지 않습니다.",
                   selector + ": " + why);
}

Error DrawFailed(std::string detail) {
  return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.", std::move(detail));
}

// Same sentence as DrawFailed; only the kind and the detail tell a timeout from an engine failure.
Error DrawTimedOut(std::string detail) {
  return MakeError(ErrorKind::kTimeout, "페이지를 그리지 못했습니다.", std::move(detail));
}

// Counts device pixels, not CSS pixels: PageDrawer multiplies in 64 bits before the check, so a
// refused page 40000 wide at scale 2 reads "80000 px".
Error TooWideToDraw(long long device_pixels) {
  return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 넓어 그릴 수 없습니다.",
                   std::to_string(device_pixels) + " px");
}

Error HtmlBaseInvalid(std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument, "HTML의 기준 주소가 올바르지 않습니다.",
                   std::move(detail));
}

Error CookiesNotAdded(std::string detail) {
  return MakeError(ErrorKind::kEngine, "웹 엔진에 쿠키를 넣지 못했습니다.", std::move(detail));
}

}  // namespace tolvane::messages

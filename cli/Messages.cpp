/*
 * Builds the errors, and one note, that the command shows its user, from the facts its callers
 * pass in. The wording composed here is Korean in the message and English in the detail. Errors
 * about the batch list mostly go through ListError, which gives them one kind, and those about a
 * single line take its number through Line for the message and, as a rule, LineDetail for the
 * detail. The functions keep no state and print nothing, so they can be called in any order.
 */
#include "cli/Messages.h"

namespace tolvane::messages {
namespace {

// Ends in the noun, with no space after it, because callers attach a Korean particle or a colon
// straight to it.
std::string Line(int line) { return "목록 " + std::to_string(line) + "번째 줄"; }
std::string LineDetail(int line) { return "line " + std::to_string(line); }

// Fixes the kind to kInvalidArgument, so a function that has to keep another kind, as
// ListLineOption does, calls MakeError itself.
Error ListError(std::string message, std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument, std::move(message), std::move(detail));
}

}  // namespace

Error ListUnreadable(const std::string& name, std::string detail) {
  return ListError("목록을 읽을 수 없습니다: " + name, std::move(detail));
}

Error ListIsFolder(const std::string& name) {
  return ListError("목록 " + name + "은 폴더입니다.", "the list " + name + " is a folder");
}

Error ListIsDevice(const std::string& name) {
  return ListError("목록 " + name + "은 장치라서 읽지 않습니다.",
                   "the list " + name + " is a device, not a file or a pipe");
}

Error ListLineTooLong(int line, std::size_t limit) {
  return ListError(Line(line) + "이 너무 깁니다.",
                   LineDetail(line) + " is longer than " + std::to_string(limit) + " bytes");
}

Error ListLineHasNul(int line) {
  return ListError(Line(line) + "에 NUL 바이트가 있습니다.", LineDetail(line) + " has a NUL byte");
}

Error ListLineNotUtf8(int line) {
  return ListError(Line(line) + "이 올바른 UTF-8이 아닙니다.",
                   LineDetail(line) + " is not valid UTF-8");
}

Error ListLineHasNoFile(int line) {
  return ListError(Line(line) + "에 파일 이름이 없습니다.", LineDetail(line) + " has no file name");
}

// `detail` follows "line N: ", so the caller passes the reason alone, without the line's number.
Error ListLineNotJson(int line, std::string detail) {
  return ListError(Line(line) + "이 올바른 JSON 객체가 아닙니다.",
                   LineDetail(line) + ": " + std::move(detail));
}

Error ListLineNeedsPage(int line) {
  return ListError(Line(line) + "에 url도 html도 없습니다.",
                   LineDetail(line) + ": a JSON line names its page with \"url\" or \"html\"");
}

Error ListLineHasTwoPages(int line) {
  return ListError(Line(line) + "에 url과 html이 함께 있습니다.",
                   LineDetail(line) + ": \"url\" or \"html\", not both");
}

Error ListLineNeedsOutput(int line) {
  return ListError(Line(line) + "에 output이 없습니다.",
                   LineDetail(line) + ": a JSON line names its picture's file with \"output\"");
}

Error ListFieldWrong(int line, const std::string& field, std::string detail) {
  return ListError(Line(line) + "의 " + field + " 값이 올바르지 않습니다.",
                   LineDetail(line) + ": \"" + field + "\" " + std::move(detail));
}

// `field` is the option's long name without its dashes; both texts add them here.
Error ListFieldIsTheRuns(int line, const std::string& field) {
  return ListError(
      Line(line) + "의 --" + field + " 옵션은 실행 전체에 하나입니다: 명령줄에서 주세요.",
      LineDetail(line) + ": --" + field +
          " is the same for every page of a run; give it on the command line");
}

// Keeps the kind of the option's own error. The line's number goes in front of the message, while
// a detail that is already there passes through unchanged; only an empty one becomes "line N".
Error ListLineOption(int line, const Error& error) {
  return MakeError(error.kind, Line(line) + ": " + error.message,
                   error.detail.empty() ? LineDetail(line) : error.detail);
}

Error ListLineToStandardOutput(int line) {
  return ListError(Line(line) + ": 표준 출력('-')은 한 페이지만 받습니다.",
                   LineDetail(line) + ": standard output ('-') is for one page");
}

// The line's number is in the message only; the detail tells what to write instead.
Error ListLineHtmlFromInput(int line) {
  return ListError(Line(line) + ": 표준 입력은 목록이라서 페이지의 HTML을 읽을 수 없습니다.",
                   "URL '-' is for one page; a JSON line gives \"html\": FILE");
}

// Begins with "; " because RunReport::TakeWritten appends it to a picture's line that is already
// complete. That caller asks for it only when `problems` is not empty; otherwise nothing would
// follow the colon.
std::string CertificateNotVerifiedNote(const std::string& problems) {
  return "; 인증서를 확인하지 않고 저장했습니다 (--ignore-https-errors: " + problems + ")";
}

Error NoDisplay(std::string detail) {
  return MakeError(ErrorKind::kEngine, "웹 엔진을 띄울 화면이 없습니다.", std::move(detail));
}

Error SandboxCannotReachDisplay(std::string detail) {
  return MakeError(ErrorKind::kEngine, "웹 엔진의 샌드박스가 화면에 닿지 못합니다.",
                   std::move(detail));
}

Error PrivateDisplayUnopened(std::string detail) {
  return MakeError(ErrorKind::kEngine, "따로 띄운 화면을 열 수 없습니다.", std::move(detail));
}

Error StandardOutputClosed(const std::string& page) {
  return MakeError(ErrorKind::kWrite, page + ": 표준 출력이 닫혀 있어 그림을 쓸 곳이 없습니다.",
                   "standard output is closed: there is nowhere to write the picture");
}

Error StandardInputUnreadable(std::string detail) {
  return MakeError(ErrorKind::kInvalidArgument, "표준 입력의 HTML을 읽을 수 없습니다.",
                   std::move(detail));
}

Error Interrupted() { return MakeError(ErrorKind::kCancelled, "중단되었습니다.", "interrupted"); }

// The wording depends on `pages`: 0 says that the run goes on, 1 speaks of the page without a
// number, and more give the count, so 3 ends in "3 pages in hand are captured again". The Korean
// and the English choose their case separately, so a change to one has to be made in the other.
Error LauncherFailedStartingAgain(const std::string& why, std::size_t pages) {
  const std::string count = std::to_string(pages);
  return MakeError(
      ErrorKind::kEngine,
      pages == 0 ? "웹 엔진이 페이지 프로세스를 시작하지 못해 처음부터 다시 시작해 이어 갑니다."
      : pages == 1
          ? "웹 엔진이 페이지 프로세스를 시작하지 못해 하던 페이지를 새 페이지 프로세스에서 "
            "다시 캡처합니다."
          : "웹 엔진이 페이지 프로세스를 시작하지 못해 하던 페이지 " + count +
                "개를 새 페이지 프로세스에서 다시 캡처합니다.",
      "the web engine could not start a page process (" + why + "); " +
          (pages == 0   ? std::string("the run goes on")
           : pages == 1 ? std::string("the page in hand is captured again")
                        : count + " pages in hand are captured again"));
}

// Speaks of one page only; LauncherFailedAgain begins its detail the same way but gives up the
// pages left as well.
Error LauncherFailedAgainForPage(const std::string& why) {
  return MakeError(ErrorKind::kEngine, "웹 엔진이 이 페이지의 프로세스를 또 시작하지 못했습니다.",
                   "the web engine could not start a page process again (" + why + ")");
}

Error LauncherFailedAgain(const std::string& why) {
  return MakeError(ErrorKind::kEngine,
                   "웹 엔진이 페이지 프로세스를 또 시작하지 못해 남은 페이지를 저장하지 않습니다.",
                   "the web engine could not start a page process again (" + why +
                       "); the pages left are not saved");
}

Error CannotStartAgain() {
  return MakeError(ErrorKind::kEngine, "다시 시작할 수 없어 남은 페이지를 저장하지 않습니다.",
                   "cannot start again: the pages left are not saved");
}

Error RunAsRoot() {
  return MakeError(ErrorKind::kEngine,
                   "루트로 실행되어 웹 엔진의 프로세스도 루트 권한을 그대로 가집니다.",
                   "running as root: the web engine's processes keep root's privileges and read "
                   "what root can, its sandbox included; run it as an unprivileged user");
}

}  // namespace tolvane::messages

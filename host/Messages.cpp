/*
 * Builds the Error values for bad options, arguments and cookies, and for a failed write to
 * standard output. Each pairs a Korean sentence for the user with a detail, in English where it is
 * written here and otherwise the caller's. The functions only put the text together: the caller
 * has already found the failure and returns or reports the result. Apart from the failed write,
 * all are of the invalid-argument kind.
 */
#include "host/Messages.h"

namespace tolvane::messages {

Error StandardOutputFailed(std::string detail) {
  return MakeError(ErrorKind::kWrite, "표준 출력에 쓰지 못했습니다.", std::move(detail));
}

// Whatever is passed gets printed, so the caller must cut the value off before calling.
Error CookieWrong(std::string name) {
  return MakeError(ErrorKind::kInvalidArgument, "쿠키가 올바르지 않습니다: " + std::move(name),
                   "--cookie takes NAME=VALUE, or a Set-Cookie line such as "
                   "'NAME=VALUE; Domain=example.org; Path=/'");
}

Error CookieNeedsHost() {
  return MakeError(ErrorKind::kInvalidArgument,
                   "Domain이 없는 쿠키는 웹 주소의 페이지에만 보낼 수 있습니다.",
                   "--cookie without Domain= is for the page's host; this page has none");
}

Error CookieFileLineWrong(const std::string& file, int line, std::string detail) {
  return MakeError(
      ErrorKind::kInvalidArgument,
      "쿠키 파일 " + file + "의 " + std::to_string(line) + "번째 줄이 cookies.txt 형식이 아닙니다.",
      std::move(detail));
}

namespace {

// Gives the errors below one kind, so that an option added later cannot pick another by accident.
Error Usage(std::string message, std::string detail = {}) {
  return MakeError(ErrorKind::kInvalidArgument, std::move(message), std::move(detail));
}

}  // namespace

// The quotes let the user see an empty value or spaces at its ends.
Error OptionValueWrong(const std::string& option, const std::string& value, std::string expected) {
  return Usage(option + " 값이 올바르지 않습니다: '" + value + "'", std::move(expected));
}

// `expected` is still shown, so it must describe the form wanted and never quote what was given.
Error OptionSecretWrong(const std::string& option, std::string expected) {
  return Usage(option + " 값이 올바르지 않습니다.", std::move(expected));
}

// On the command line a flag stands alone; the words in the detail are for a flag given as a
// field, where something has to say on or off.
Error OptionIsAFlag(const std::string& option, const std::string& value) {
  return Usage(option + " 옵션은 값을 받지 않습니다: '" + value + "'",
               option + " takes no value (as a field: 1, true, yes or 0, false, no)");
}

Error OptionValueEmpty(const std::string& option, std::string detail) {
  return Usage(option + " 값이 비어 있습니다.", std::move(detail));
}

Error OptionValueNotOneLine(const std::string& option) {
  return Usage(option + " 값은 한 줄이어야 합니다.",
               option + " takes one line, without line breaks or NUL");
}

Error OptionValueHasNul(const std::string& option) {
  return Usage(option + " 값에 NUL 바이트가 있습니다.", option + " cannot contain a NUL byte");
}

Error OptionNeedsValue(const std::string& option) {
  return Usage(option + " 옵션에 값이 필요합니다.", "option " + option + " needs a value");
}

Error OptionFileUnreadable(const std::string& option, const std::string& path, std::string detail) {
  return Usage(option + " 파일을 읽을 수 없습니다: " + path, std::move(detail));
}

Error OptionFileNotRegular(const std::string& option, const std::string& path) {
  return Usage(option + "에는 보통 파일을 주세요: " + path,
               "not a regular file (a folder, a device or a pipe)");
}

Error OptionFileTooLarge(const std::string& option, const std::string& path, std::string limit) {
  return Usage(option + " 파일이 너무 큽니다: " + path, std::move(limit));
}

// `shown` is printed unchanged, so the caller decides how much of the argument the user sees.
Error UnknownOption(const std::string& shown) {
  return Usage("알 수 없는 옵션입니다: " + shown, "unknown option; see --help");
}

Error RunOptionForAPage(const std::string& option) {
  return Usage(option + " 옵션은 실행 전체의 것이라 페이지마다 줄 수 없습니다.",
               option + " is the run's: give it on the command line");
}

Error CookieHeaderRefused() {
  return Usage("Cookie 헤더는 --header로 보낼 수 없습니다: --cookie NAME=VALUE를 쓰세요.",
               "the engine sends only the cookies it holds; --cookie gives it one");
}

Error UnknownDevice(const std::string& name) {
  return Usage("알 수 없는 기기입니다: '" + name + "'", "--list-devices lists the devices");
}

// The window's view already has its size and scale, so any option that would set another one
// contradicts it.
Error WindowTakesNoOtherView() {
  return Usage(
      "--window는 창의 보기로 잽니다: --width, --height, --margin, --device와 함께 쓸 수 없습니다.",
      "--window measures in the window's own view: it takes no --width, --height, --margin or "
      "--device");
}

// --omit-background is refused along with the options that pick a part, because this picture
// includes the background.
Error WindowTakesTheWholePage() {
  return Usage("--window는 창이 저장하는 그림 그대로입니다: 페이지 전체를 배경과 함께 찍습니다.",
               "--window takes the whole page: it takes no --selector, --clip, --viewport-only or "
               "--omit-background");
}

// Names all three options, so the text fits whichever two were given together.
Error OnePartOfThePage() {
  return Usage("--selector, --clip, --viewport-only 가운데 하나만 주세요.",
               "each chooses the part of the page that becomes the picture");
}

Error OneScriptOfTheUsers() {
  return Usage("--javascript와 --javascript-file 가운데 하나만 주세요.",
               "both give the script run in the page");
}

// A page loaded from a URL has an address to resolve its relative links against; HTML given as
// text has none until this option supplies one.
Error BaseUrlWithoutHtml() {
  return Usage("--base-url은 --html이나 URL '-'로 준 HTML에만 씁니다.",
               "--base-url is the address of HTML given with --html or URL '-'");
}

Error ServeTakesNoPages() {
  return Usage("--serve에는 URL, FILE, --batch를 주지 않습니다.",
               "--serve takes no URL, FILE or --batch");
}

Error BatchTakesNoPages() {
  return Usage("--batch에는 URL과 FILE을 주지 않습니다: 목록의 줄마다 줍니다.",
               "--batch takes no URL or FILE arguments");
}

// --html takes the place of the URL, so FILE is the one argument left; the caller's detail says
// how the arguments differ from that.
Error HtmlTakesOneFile(std::string detail) {
  return Usage("--html에는 그림 파일 이름 하나만 주세요: --html HTML FILE", std::move(detail));
}

Error HtmlIsForOnePage() {
  return Usage("--html은 한 페이지의 HTML입니다: 목록에서는 JSON 줄마다 html을 주세요.",
               "--html is one page's; in a batch each JSON line gives \"html\"");
}

Error ExpectedUrlAndFile() {
  return Usage("주소와 파일 이름을 주세요: URL FILE", "expected URL and FILE");
}

// Naming the first extra argument shows where the command line went wrong, often an unquoted space
// in a file name.
Error TooManyArguments(const std::string& first_extra) {
  return Usage("인수가 너무 많습니다: '" + first_extra + "'", "too many arguments");
}

// The list is written out by hand: an extension the program learns to accept has to be added here
// too.
Error UnknownExtension(const std::string& file) {
  return Usage("'" + file + "'의 확장자로는 그림 형식을 정할 수 없습니다.",
               "does not end in a known extension: .jpg, .jpeg, .jpe, .jfif (JPEG), .png (PNG) "
               "or .webp (WebP)");
}

// A named file has its extension to go by: out.jpg is written as JPEG, so a --format beside it
// could only repeat or contradict that.
Error FormatIsForStandardOutput(const std::string& file) {
  return Usage("--format은 FILE '-'에만 씁니다: '" + file + "'은 확장자대로 씁니다.",
               "--format is for FILE '-'; '" + file + "' is written as its extension says");
}

Error JpegHasNoLossless() {
  return Usage("JPEG는 손실 없이 저장할 수 없습니다: --lossless는 WebP에 씁니다.",
               "--lossless is for .webp (PNG is always lossless)");
}

Error JpegHasNoTransparency() {
  return Usage("JPEG에는 투명한 배경이 없습니다: PNG나 WebP로 저장하세요.",
               "--omit-background needs .png or .webp");
}

}  // namespace tolvane::messages

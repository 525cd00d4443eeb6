// The options, output names, batch lists and message addresses of
// tolvane-capture, without the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "cli/BatchList.h"
#include "host/CommandLine.h"
#include "host/Cookies.h"
#include "host/Devices.h"

namespace tolvane::cli {
namespace {

// Runs the option parser, the cookie readers, the device list and the batch list splitter on
// literal input and compares what they return, with no page loaded. A bad command line is one
// UsageCase row: the arguments without the program name, and a piece of the message expected. The
// cookie and batch tables flatten results to short strings, so one column can hold either a value
// or, after '!', part of an error. Tests that need files of their own make them under /tmp and
// remove them afterwards, while the check of the option list reads the README, manual page and
// completion script from the source tree. No state passes from one test to the next.
struct UsageCase {
  std::vector<std::string> args;
  std::string error_part;  // part of the one-line error; never empty
};

// A table: one row for every option's bad values.
TEST(CommandLine, EveryBadValueIsRefusedWithOneLineNamingIt) {
  // Range rows sit just outside a limit where they can: quality runs from 1 to 100, so 0 and 101
  // are refused, and --memory-limit starts at 256, so 255 is. A value with a leading dash still
  // belongs to its option: "--width -5" must complain about '-5', not about an unknown option -5.
  // Messages carry Korean and English text, and a row may quote either, so rewording one language
  // can fail some rows and leave others passing.
  const UsageCase cases[] = {
      {{}, "주소와 파일 이름을 주세요: URL FILE (expected URL and FILE)"},
      {{"http://a"}, "주소와 파일 이름을 주세요: URL FILE (expected URL and FILE)"},
      {{"http://a", "b.jpg", "c"}, "인수가 너무 많습니다: 'c' (too many arguments)"},
      {{"--frobnicate", "u", "f.jpg"}, "알 수 없는 옵션입니다: --frobnicate"},
      {{"-x", "u", "f.jpg"}, "알 수 없는 옵션입니다: -x"},
      {{"--batch", "list", "u", "f.jpg"}, "--batch takes no URL"},
      {{"--batch"}, "--batch 옵션에 값이 필요합니다."},
      {{"--batch="}, "--batch needs a list file"},
      {{"--quality", "0", "u", "f.jpg"}, "--quality 값이 올바르지 않습니다: '0'"},
      {{"--quality", "101", "u", "f.jpg"}, "--quality 값이 올바르지 않습니다: '101'"},
      {{"--quality", "8x", "u", "f.jpg"}, "--quality 값이 올바르지 않습니다: '8x'"},
      {{"--quality="}, "--quality 값이 올바르지 않습니다: ''"},
      {{"--quality"}, "--quality 옵션에 값이 필요합니다."},
      {{"--timeout", "0", "u", "f.jpg"}, "--timeout 값이 올바르지 않습니다: '0'"},
      {{"--timeout", "86401", "u", "f.jpg"}, "--timeout"},
      {{"--width", "-5", "u", "f.jpg"}, "--width 값이 올바르지 않습니다: '-5'"},
      {{"--width", "0", "u", "f.jpg"}, "--width 값이 올바르지 않습니다: '0'"},
      {{"--width", "40000", "u", "f.jpg"}, "from 1 to 32767"},
      {{"--height", "0", "u", "f.jpg"}, "--height 값이 올바르지 않습니다: '0'"},
      {{"--height", "1e3", "u", "f.jpg"}, "--height 값이 올바르지 않습니다: '1e3'"},
      {{"--margin", "-1", "u", "f.jpg"}, "--margin 값이 올바르지 않습니다: '-1'"},
      {{"--margin", "10001", "u", "f.jpg"}, "--margin"},
      {{"--window=maybe", "u", "f.jpg"}, "--window 옵션은 값을 받지 않습니다: 'maybe'"},
      {{"--window", "--width", "800", "u", "f.jpg"}, "--window measures in the window's own view"},
      {{"--window", "--margin", "0", "u", "f.jpg"},
       "takes no --width, --height, --margin or --device"},
      {{"--window", "--selector", "#a", "u", "f.jpg"}, "--window takes the whole page"},
      {{"--format", "gif", "u", "-"}, "--format 값이 올바르지 않습니다: 'gif' (jpeg|png|webp)"},
      {{"--format", "png", "u", "f.jpg"}, "--format is for FILE '-'"},
      {{"--allow-http-errors=2", "u", "f.jpg"},
       "--allow-http-errors 옵션은 값을 받지 않습니다: '2'"},
      {{"--user-agent", "", "u", "f.jpg"}, "--user-agent 값이 비어 있습니다."},
      {{"--user-agent", "a\nb", "u", "f.jpg"}, "--user-agent 값은 한 줄이어야 합니다."},
      {{"--header", "NoColon", "u", "f.jpg"}, "'Name: value'"},
      {{"--header", ": v", "u", "f.jpg"}, "a header name is"},
      {{"--header", "Bad Name: v", "u", "f.jpg"}, "a header name is"},
      {{"--header", "X-A: a\rb", "u", "f.jpg"}, "no control characters"},
      {{"--color-scheme", "blue", "u", "f.jpg"},
       "--color-scheme 값이 올바르지 않습니다: 'blue' (light|dark)"},
      {{"--media", "tv", "u", "f.jpg"}, "--media 값이 올바르지 않습니다: 'tv' (screen|print)"},
      {{"--scale", "0", "u", "f.jpg"}, "--scale 값이 올바르지 않습니다: '0'"},
      {{"--scale", "5", "u", "f.jpg"}, "from 1 to 4"},
      {{"--scale", "1.5", "u", "f.jpg"}, "--scale 값이 올바르지 않습니다: '1.5'"},
      {{"--javascript", "", "u", "f.jpg"}, "--javascript 값이 비어 있습니다."},
      {{"--wait-for", "", "u", "f.jpg"}, "--wait-for 값이 비어 있습니다."},
      {{"--delay", "-1", "u", "f.jpg"}, "--delay 값이 올바르지 않습니다: '-1'"},
      {{"--delay", "600001", "u", "f.jpg"}, "from 0 to 600000"},
      {{"--remove", "", "u", "f.jpg"}, "--remove 값이 비어 있습니다."},
      {{"--hide", "", "u", "f.jpg"}, "--hide 값이 비어 있습니다."},
      {{"--selector", "", "u", "f.jpg"}, "--selector 값이 비어 있습니다."},
      {{"--memory-limit", "255", "u", "f.jpg"},
       "--memory-limit 값이 올바르지 않습니다: '255' (a whole number from 256"},
      {{"--memory-limit", "lots", "u", "f.jpg"}, "--memory-limit"},
      {{"u", "page.gif"},
       "'page.gif'의 확장자로는 그림 형식을 정할 수 없습니다. (does not end in a known extension: "
       ".jpg, .jpeg, .jpe, .jfif"},
      {{"u", "page"}, "or .webp (WebP)"},
      {{"u", "dir.jpg/page"}, "does not end in a known extension"},
      {{"--lossless=2", "u", "f.webp"}, "--lossless 옵션은 값을 받지 않습니다"},
      {{"--lossless", "u", "f.jpg"}, "--lossless is for .webp"},
      {{"--format", "webp", "u", "f.png"}, "--format is for FILE '-'"},
      {{"--omit-background", "u", "f.jpg"}, "--omit-background needs .png or .webp"},
      {{"--omit-background", "--format", "jpeg", "u", "-"}, "JPEG에는 투명한 배경이 없습니다"},
      {{"--device", "nokia-3310", "u", "f.png"}, "알 수 없는 기기입니다: 'nokia-3310'"},
      {{"--device", "", "u", "f.png"}, "--device 값이 비어 있습니다."},
      {{"--clip", "1,2,3", "u", "f.png"}, "--clip 값이 올바르지 않습니다: '1,2,3'"},
      {{"--clip", "1,2,3,4,5", "u", "f.png"}, "X,Y,WIDTH,HEIGHT"},
      {{"--clip", "a,b,c,d", "u", "f.png"}, "X,Y,WIDTH,HEIGHT"},
      {{"--clip", "0,0,0,10", "u", "f.png"}, "a WIDTH of 1 to 32767"},
      {{"--clip", "-1,0,5,5", "u", "f.png"}, "X and Y from 0"},
      {{"--clip", "1.5,0,5,5", "u", "f.png"}, "whole CSS pixels"},
      {{"--locale", "k", "u", "f.png"}, "--locale 값이 올바르지 않습니다: 'k'"},
      {{"--locale", "ko-", "u", "f.png"}, "a language tag such as ko-KR"},
      {{"--locale", "ko--KR", "u", "f.png"}, "a language tag"},
      {{"--locale", "12-KR", "u", "f.png"}, "a language tag"},
      {{"--locale", "ko-KR,", "u", "f.png"}, "a language tag"},
      {{"--locale", "ko-toolongsubtag", "u", "f.png"}, "a language tag"},
      {{"--auth", "nobody", "u", "f.png"}, "USER:PASSWORD"},
      {{"--auth", ":hunter2", "u", "f.png"}, "--auth 값이 올바르지 않습니다."},
      {{"--header", "Cookie: a=b", "u", "f.png"}, "--cookie NAME=VALUE"},
      {{"--header", "cookie:a=b", "u", "f.png"}, "Cookie 헤더는 --header로 보낼 수 없습니다"},
      {{"--cookie", "novalue", "u", "f.png"}, "쿠키가 올바르지 않습니다: novalue"},
      {{"--cookie", " =x", "u", "f.png"}, "쿠키가 올바르지 않습니다"},
      {{"--cookie", "a=b; Domain=localhost", "u", "f.png"}, "a Set-Cookie line"},
      {{"--cookies", "/nonexistent/cookies.txt", "u", "f.png"},
       "--cookies 파일을 읽을 수 없습니다: /nonexistent/cookies.txt"},
      {{"--cookies", "/tmp", "u", "f.png"}, "--cookies에는 보통 파일을 주세요: /tmp"},
      {{"--html", "/nonexistent.html", "f.png"}, "--html 파일을 읽을 수 없습니다"},
      {{"--html", "/dev/null", "f.png"}, "not a regular file"},
      {{"--style-file", "/nonexistent.css", "u", "f.png"}, "--style-file 파일을 읽을 수 없습니다"},
      {{"--javascript-file", "/tmp", "u", "f.png"}, "--javascript-file에는 보통 파일을 주세요"},
      {{"--style", "", "u", "f.png"}, "--style 값이 비어 있습니다."},
      {{"--base-url", "http://x/", "u", "f.png"}, "--base-url is the address of HTML"},
      {{"--html", TOLVANE_SOURCE_DIR "/README.md", "--batch", "list.txt"},
       "in a batch each JSON line gives"},
      {{"--selector", "#a", "--clip", "0,0,5,5", "u", "f.png"}, "each chooses the part"},
      {{"--viewport-only", "--selector", "#a", "u", "f.png"}, "가운데 하나만 주세요"},
      {{"--window", "--device", "ipad", "u", "f.png"}, "takes no --width, --height, --margin or"},
      {{"--window", "--viewport-only", "u", "f.png"}, "--window takes the whole page"},
      {{"--window", "--omit-background", "u", "f.png"}, "--window takes the whole page"},
      {{"--verbose=maybe", "u", "f.png"}, "--verbose 옵션은 값을 받지 않습니다"},
  };
  for (const auto& c : cases) {
    // The assertion has to come before error() is read, since a Result that is ok holds no error
    // to describe. It also ends the test at the first row that is accepted, and prints that row's
    // arguments so it can be found in the table.
    auto parsed = ParseCommandLine(c.args);
    ASSERT_FALSE(parsed.ok()) << testing::PrintToString(c.args);
    const std::string error = parsed.error().Describe();
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // The row whose user agent is "a\nb" gives this check its force: a message that echoed the
    // value as it stands would be split in two.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Rows about unreadable files or folders given as files expect this kind too, so a path that
    // fails while options are parsed counts as a bad argument and not as some other kind of
    // failure.
    EXPECT_EQ(parsed.error().kind, ErrorKind::kInvalidArgument);
    // A password never shows in a message.
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
}

// Every option once, checked against the Options it gives: long because the
// option table is.
TEST(CommandLine, DefaultsAndEveryOption) {
  // Kept for the whole test: the same result is used further down to show that FILE '-' without
  // --format means JPEG.
  auto defaults = ParseCommandLine({"http://x/", "out.jpg"});
  ASSERT_TRUE(defaults.ok()) << defaults.error().Describe();
  EXPECT_EQ(defaults.value().quality, 85);
  EXPECT_EQ(defaults.value().timeout_seconds, 60);
  // An unset width is a state of its own, different from any number. It lets a device supply the
  // width later, while the effective scale already falls back to 1 when neither an option nor a
  // device gives one.
  EXPECT_FALSE(defaults.value().width.has_value());
  EXPECT_FALSE(defaults.value().window);
  EXPECT_EQ(EffectiveScale(defaults.value()), 1);
  ASSERT_EQ(defaults.value().pages.size(), 1u);
  EXPECT_EQ(defaults.value().pages[0].url, "http://x/");
  EXPECT_EQ(defaults.value().pages[0].file, "out.jpg");

  // Both spellings are mixed on purpose: "--quality 50" takes its value from the next argument and
  // "--timeout=7" carries it along. --header and --remove are given twice to show that they
  // collect values, where the others here hold a single one.
  auto all = ParseCommandLine({"--quality",
                               "50",
                               "--timeout=7",
                               "--width",
                               "800",
                               "--height=600",
                               "--margin",
                               "12",
                               "--allow-http-errors",
                               "--user-agent",
                               "Agent/1",
                               "--header",
                               "X-One: 1",
                               "--header=X-Two:  two words  ",
                               "--color-scheme",
                               "dark",
                               "--media",
                               "print",
                               "--scale",
                               "2",
                               "--javascript",
                               "document.title = 'a'",
                               "--wait-for",
                               "window.ready",
                               "--delay",
                               "250",
                               "--remove",
                               ".ad",
                               "--remove",
                               "#banner",
                               "--hide",
                               "nav",
                               "--selector",
                               "main",
                               "--memory-limit",
                               "2048",
                               "http://x/",
                               "out.png"});
  ASSERT_TRUE(all.ok()) << all.error().Describe();
  const Options& o = all.value();
  EXPECT_EQ(o.quality, 50);
  EXPECT_EQ(o.timeout_seconds, 7);
  // The width is optional, and an empty optional compares unequal to any number, so this line
  // checks both that it was set and that it is 800.
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.margin, 12);
  EXPECT_TRUE(o.allow_http_errors);
  EXPECT_EQ(o.page.user_agent, "Agent/1");
  using Header = std::pair<std::string, std::string>;
  // Blanks around a header's value are dropped and those inside it stay: "X-Two:  two words  "
  // becomes "two words". The pairs keep the order of the command line.
  EXPECT_EQ(o.page.headers, (std::vector<Header>{{"X-One", "1"}, {"X-Two", "two words"}}));
  EXPECT_EQ(o.page.color_scheme, "dark");
  EXPECT_EQ(o.page.media, "print");
  EXPECT_EQ(o.page.scale, 2);
  EXPECT_EQ(o.page.javascript, "document.title = 'a'");
  EXPECT_EQ(o.page.wait_for, "window.ready");
  EXPECT_EQ(o.page.delay_ms, 250);
  // Repeated options append in the order given; a later value does not replace an earlier one.
  EXPECT_EQ(o.page.remove, (std::vector<std::string>{".ad", "#banner"}));
  EXPECT_EQ(o.page.hide, (std::vector<std::string>{"nav"}));
  EXPECT_EQ(o.page.selector, "main");
  EXPECT_EQ(o.memory_limit_mb, 2048);

  // After "--" a name that starts with a dash is a file; "-" alone is
  // standard output, in the format --format names.
  auto dashed = ParseCommandLine({"--", "http://x/", "-odd.jpg"});
  // Without the "--" the name "-odd.jpg" would be read as an option and refused, as "-x" is in the
  // table of bad values.
  ASSERT_TRUE(dashed.ok()) << dashed.error().Describe();
  EXPECT_EQ(dashed.value().pages[0].file, "-odd.jpg");
  auto piped = ParseCommandLine({"--format", "png", "http://x/", "-"});
  ASSERT_TRUE(piped.ok()) << piped.error().Describe();
  // FILE '-' has no extension to tell the format, so --format decides, and JPEG stands in when it
  // is absent. For a named file the extension decides, and --format is refused.
  EXPECT_EQ(FormatForJob(piped.value(), "-").value(), OutputFormat::kPng);
  EXPECT_EQ(FormatForJob(defaults.value(), "-").value(), OutputFormat::kJpeg);

  auto window = ParseCommandLine({"--window", "http://x/", "w.jpg"});
  ASSERT_TRUE(window.ok());
  EXPECT_TRUE(window.value().window);

  auto batch = ParseCommandLine({"--batch", "-"});
  ASSERT_TRUE(batch.ok());
  // A batch run takes its pages from the list, so parsing succeeds with no URL or FILE and leaves
  // the page list empty. The "-" is kept as the list's name.
  EXPECT_EQ(batch.value().batch, "-");
  EXPECT_TRUE(batch.value().pages.empty());
  // --help and nothing else must parse, although an empty command line is refused for lacking URL
  // and FILE.
  auto help = ParseCommandLine({"--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help.value().help);
}

// A folder of its own for the files the options read, removed afterwards.
class OptionFiles {
 public:
  // mkdtemp writes the real name over the X's in its argument, so the template has to be a
  // writable array and not a pointer to a literal. The pointer it returns leads into that local
  // array; assigning it to the string copies the name before the array goes away.
  OptionFiles() {
    char name[] = "/tmp/tolvane-options-XXXXXX";
    dir_ = mkdtemp(name);
  }
  // Deletes the folder with whatever is in it, so an OptionFiles object must outlive each use of
  // the paths it handed out. The tests declare it first, which makes it the last local to be
  // destroyed.
  ~OptionFiles() { std::filesystem::remove_all(dir_); }
  // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
  // at the end of its statement, and the file is complete before its path is returned.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string dir_;
};

// The options this round added, with the files they read: each against the
// Options it gives, and what the page then gets from a device.
TEST(CommandLine, PageOptionsForLoginsLocalHtmlPartsAndDevices) {
  const OptionFiles files;
  const std::string style = files.Write("a.css", "body { color: red }\n");
  const std::string script = files.Write("a.js", "document.title = 'from a file';\n");
  const std::string html = files.Write("page.html", "<p>here</p>");
  // Seven fields parted by tabs: domain, subdomains flag, path, secure flag, expiry, name and
  // value. An expiry of 0 marks a session cookie, which is kept whatever the time, so this line
  // does not go stale as the clock moves on.
  const std::string cookies = files.Write(
      "cookies.txt", "# Netscape HTTP Cookie File\n.example.org\tTRUE\t/\tFALSE\t0\tsid\tabc\n");
  // The device is written "iPhone 15" here and "iphone-15" in the batch test, and both spellings
  // have to be found. --height is given beside it to show that an explicit option replaces one of
  // the device's measures and leaves its others in force.
  auto parsed = ParseCommandLine({"--device",
                                  "iPhone 15",
                                  "--height",
                                  "700",
                                  "--cookie",
                                  "a=1",
                                  "--cookie",
                                  "b=2; Domain=example.org; Path=/app",
                                  "--cookies",
                                  cookies,
                                  "--auth",
                                  "me:pass:word",
                                  "--ignore-https-errors",
                                  "--locale",
                                  "ko_KR,en",
                                  "--style",
                                  "p { margin: 0 }",
                                  "--style-file",
                                  style,
                                  "--javascript-file",
                                  script,
                                  "--clip",
                                  "10,20,300,40",
                                  "--omit-background",
                                  "--lossless",
                                  "--quiet",
                                  "--html",
                                  html,
                                  "out.webp"});
  ASSERT_TRUE(parsed.ok()) << parsed.error().Describe();
  const Options& o = parsed.value();
  // The device gives what the command line did not: its width, scale and agent.
  EXPECT_EQ(EffectiveWidth(o), 393);
  // 700 comes from --height, while the width of 393 and the scale of 3 are the device's, so the
  // choice between option and device is made for each setting separately.
  EXPECT_EQ(EffectiveHeight(o), 700);
  EXPECT_EQ(EffectiveScale(o), 3);
  EXPECT_NE(EffectiveUserAgent(o.page).find("iPhone"), std::string::npos);
  EXPECT_TRUE(MobileView(o.page));
  // These lines stay as raw text after parsing. A cookie without Domain= belongs to the page's
  // host, which CookieForPage takes from the page's address, so a line can't be turned into a full
  // cookie from the options alone.
  EXPECT_EQ(o.page.cookies,
            (std::vector<std::string>{"a=1", "b=2; Domain=example.org; Path=/app"}));
  // The cookie file, unlike the --cookie lines, is already read and split by the time parsing
  // returns, because its lines name their own domains.
  ASSERT_EQ(o.page.cookie_file.size(), 1u);
  EXPECT_EQ(o.page.cookie_file[0].domain, ".example.org");
  ASSERT_TRUE(o.page.auth.has_value());
  EXPECT_EQ(o.page.auth->user, "me");
  // The text is cut at its first colon, so "me:pass:word" gives user "me" and a password that
  // keeps its own colon.
  EXPECT_EQ(o.page.auth->password, "pass:word");
  EXPECT_TRUE(o.page.ignore_https_errors);
  // The underscore form is accepted and turned into a language tag: "ko_KR,en" becomes "ko-KR" and
  // "en", in the order of preference given.
  EXPECT_EQ(LocaleLanguages(o.page), (std::vector<std::string>{"ko-KR", "en"}));
  // --style and --style-file fill one list, inline text first as on this command line. The file's
  // text is taken whole, with its last newline.
  EXPECT_EQ(o.page.styles, (std::vector<std::string>{"p { margin: 0 }", "body { color: red }\n"}));
  EXPECT_EQ(o.page.javascript, "document.title = 'from a file';\n");
  // The four numbers are X, Y, WIDTH and HEIGHT in that order, so this is an area 300 wide and 40
  // high whose corner lies at 10,20.
  EXPECT_EQ(o.page.clip, (Clip{10, 20, 300, 40}));
  EXPECT_TRUE(o.page.omit_background);
  EXPECT_TRUE(o.lossless);
  EXPECT_TRUE(o.quiet);
  // --html FILE takes the picture's file alone; the page is loaded at the
  // HTML file's own address, where its relative links lead.
  ASSERT_TRUE(o.html);
  EXPECT_EQ(*o.html, "<p>here</p>");
  ASSERT_EQ(o.pages.size(), 1u);
  EXPECT_EQ(o.pages[0].url, "file://" + html);
  EXPECT_EQ(o.pages[0].file, "out.webp");
  EXPECT_EQ(FormatForJob(o, "out.webp").value(), OutputFormat::kWebp);

  // Explicit options win over the device's, given before or after it.
  auto explicit_first = ParseCommandLine(
      {"--width", "500", "--scale", "1", "--user-agent", "Mine", "--device", "ipad", "u", "f.png"});
  ASSERT_TRUE(explicit_first.ok()) << explicit_first.error().Describe();
  EXPECT_EQ(EffectiveWidth(explicit_first.value()), 500);
  // No --height was given, so the iPad's 1180 applies although width, scale and agent were all set
  // by hand before --device. An order of "last one wins" would have lost those three.
  EXPECT_EQ(EffectiveHeight(explicit_first.value()), 1180);
  EXPECT_EQ(EffectiveScale(explicit_first.value()), 1);
  EXPECT_EQ(EffectiveUserAgent(explicit_first.value().page), "Mine");

  // URL '-': the HTML comes on standard input, with --base-url for its links.
  auto piped = ParseCommandLine({"--base-url", "http://example.org/docs/", "-", "out.png"});
  ASSERT_TRUE(piped.ok()) << piped.error().Describe();
  // Here '-' stands for the HTML, while as FILE it stands for the picture. With it in the URL's
  // place the address for relative links comes from --base-url or, failing that, from the current
  // folder.
  EXPECT_EQ(piped.value().html_file, "-");
  EXPECT_EQ(HtmlBaseUrl(piped.value()), "http://example.org/docs/");
  auto here = ParseCommandLine({"-", "out.png"});
  ASSERT_TRUE(here.ok());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(HtmlBaseUrl(here.value()), "file://" + cwd + (cwd == "/" ? "" : "/"));

  auto listing = ParseCommandLine({"--list-devices"});
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing.value().list_devices);
  for (const Device& device : Devices()) {
    EXPECT_NE(DeviceListText().find(device.name), std::string::npos) << device.name;
    // Compares addresses, not contents. Devices() therefore has to give the same lasting list that
    // FindDevice searches, and a name used twice would fail here because a lookup can return just
    // one of the two.
    EXPECT_EQ(FindDevice(device.name), &device);
  }
}

// One cookie file and what reading it must give. An expected error may hold several alternatives
// parted by '|', and finding one of them in the message is enough. An empty list of cookies means
// success with nothing in it, not an error.
struct CookieFileCase {
  std::string name;
  std::string text;
  // Each cookie as "domain path name=value [secure] [httponly] [expires]",
  // or "!part of the error".
  std::vector<std::string> cookies;
};

// The cookies.txt format as browsers' exports and curl write it.
TEST(Cookies, CookieFilesOfEveryKind) {
  // A fixed time keeps the expiry rows independent of the clock. Against it 1600000000 is past and
  // its cookie is dropped, 1800000000 is ahead and kept, and 0 means a session cookie, which has
  // no end to compare.
  const long long now = 1700000000;
  // A line that starts with '#' is a comment unless it starts with "#HttpOnly_", which marks a
  // cookie and is cut off before the domain. Six fields are accepted as a cookie with an empty
  // value, but four are an error. One bad line makes the whole file fail, even after good ones, so
  // a caller gets either the complete set or none.
  const CookieFileCase cases[] = {
      {"curl's file, a comment, an HTTP-only line, CRLF",
       "# Netscape HTTP Cookie File\r\n"
       "# https://curl.se/docs/http-cookies.html\r\n\r\n"
       "example.org\tFALSE\t/\tFALSE\t0\tsid\tabc\r\n"
       "#HttpOnly_.example.org\tTRUE\t/app\tTRUE\t1800000000\tlogin\tx=y\r\n",
       {"example.org / sid=abc", ".example.org /app login=x=y secure httponly 1800000000"}},
      {"the subdomains field decides, whatever the dot",
       ".a.example\tFALSE\t/\tFALSE\t0\tn\tv\nb.example\tTRUE\t/\tFALSE\t0\tn\tv\n",
       {"a.example / n=v", ".b.example / n=v"}},
      {"an empty value, the tab before it left out",
       "a.example\tFALSE\t/\tFALSE\t0\tn\n",
       {"a.example / n="}},
      {"expired cookies left out",
       "a.example\tFALSE\t/\tFALSE\t1600000000\told\t1\na.example\tFALSE\t/\tFALSE\t0\tnew\t2\n",
       {"a.example / new=2"}},
      {"empty", "", {}},
      {"too few fields", "a.example\tFALSE\t/\tFALSE\n", {"!2번째|1번째 줄"}},
      {"a flag that is neither", "a.example\tyes\t/\tFALSE\t0\tn\tv\n", {"!TRUE or FALSE"}},
      {"seconds that are not", "a.example\tFALSE\t/\tFALSE\tsoon\tn\tv\n", {"!whole seconds"}},
      {"a path not from /", "a.example\tFALSE\tapp\tFALSE\t0\tn\tv\n", {"!a path from '/'"}},
      {"a bad line after good ones",
       "a.example\tFALSE\t/\tFALSE\t0\tn\tv\nnonsense\n",
       {"!2번째 줄"}},
  };
  for (const auto& c : cases) {
    // "jar.txt" need not exist: the text is passed in, and the name serves to tell the user which
    // file an error is about, which is checked below.
    auto parsed = ParseCookieFile(c.text, "jar.txt", now);
    std::vector<std::string> got;
    if (!parsed.ok()) {
      // A failure becomes a list of one entry starting with '!', the same form as the expected
      // column, so an unexpected error shows its full message when the lists are compared.
      got.push_back("!" + parsed.error().Describe());
    } else {
      for (const Cookie& k : parsed.value()) {
        // Flags and a non-zero expiry are added just when they are set, so a plain session cookie
        // reads "example.org / sid=abc" and a stray flag shows up as a difference.
        got.push_back(k.domain + " " + k.path + " " + k.name + "=" + k.value +
                      (k.secure ? " secure" : "") + (k.http_only ? " httponly" : "") +
                      (k.expires ? " " + std::to_string(k.expires) : ""));
      }
    }
    // The test for an empty list has to come first, because the row for an empty file has no first
    // entry to look at.
    if (!c.cookies.empty() && c.cookies[0][0] == '!') {
      ASSERT_EQ(got.size(), 1u) << c.name;
      // If the text was accepted by mistake, the single entry is a cookie and not a message. This
      // check says so with the row's name before the text is searched for error parts.
      ASSERT_EQ(got[0][0], '!') << c.name << ": " << got[0];
      EXPECT_NE(got[0].find("jar.txt"), std::string::npos) << got[0];
      bool found = false;
      std::string parts = c.cookies[0].substr(1);
      // Walks the alternatives between the '|' signs. For "TRUE or FALSE", 13 bytes without a '|',
      // find returns npos, min turns that into 13, the whole text is compared, and start becomes
      // 14, which ends the loop. Without min, npos + 1 would wrap round to 0 and the loop would
      // start over without end.
      for (size_t start = 0; start <= parts.size();) {
        const size_t bar = std::min(parts.find('|', start), parts.size());
        found = found || got[0].find(parts.substr(start, bar - start)) != std::string::npos;
        start = bar + 1;
      }
      EXPECT_TRUE(found) << c.name << ": " << got[0];
      continue;
    }
    EXPECT_EQ(got, c.cookies) << c.name;
  }
}

// A --cookie line for a page: the page's host alone, or the Domain it names.
TEST(Cookies, CookieLinesForAPage) {
  // A --cookie line together with the address of the page it is meant for, since the same line can
  // give different cookies, or none, on different pages.
  struct Case {
    std::string line;
    std::string uri;
    std::string cookie;  // "domain path name=value [secure]", or "!error part"
  };
  // The host is taken without its port, and the path is "/" unless the line names one, however
  // deep the page lies. The name ends at the first '=', so "sid=a b=c" keeps "a b=c" as its value.
  // A Domain is used as given, even for a page on another host, and gets a leading dot if it lacks
  // one. File pages and about:blank have no host to fall back on, so there a line without Domain
  // is an error.
  const Case cases[] = {
      {"sid=abc", "https://app.example.org/deep/page.html", "app.example.org / sid=abc"},
      {"sid=abc; Path=/deep", "https://app.example.org/x", "app.example.org /deep sid=abc"},
      {"sid=a b=c", "http://127.0.0.1:8080/", "127.0.0.1 / sid=a b=c"},
      {"t=1; Domain=example.org; Secure", "http://other.test/", ".example.org / t=1 secure"},
      {"t=1; domain=.example.org", "http://x.example.org/", ".example.org / t=1"},
      {"sid=abc", "file:///tmp/page.html", "!Domain이 없는 쿠키"},
      {"sid=abc", "about:blank", "!--cookie without Domain="},
  };
  for (const auto& c : cases) {
    // Holds for the rows that fail below as well: this check sees the line alone and judges its
    // form, while the lack of a host can show up only once the page is known.
    EXPECT_TRUE(CheckCookieLine(c.line).ok()) << c.line;
    auto cookie = CookieForPage(c.line, c.uri);
    if (c.cookie[0] == '!') {
      ASSERT_FALSE(cookie.ok()) << c.line << " for " << c.uri;
      EXPECT_NE(cookie.error().Describe().find(c.cookie.substr(1)), std::string::npos)
          << cookie.error().Describe();
      continue;
    }
    ASSERT_TRUE(cookie.ok()) << c.line << ": " << cookie.error().Describe();
    const Cookie& k = cookie.value();
    EXPECT_EQ(k.domain + " " + k.path + " " + k.name + "=" + k.value + (k.secure ? " secure" : ""),
              c.cookie)
        << c.line;
  }
}

// JSON lines: a page with options of its own on top of the run's, and every
// way a line can fail, each alone with its line's number.
TEST(BatchList, JsonLinesWithOptionsOfTheirOwn) {
  const OptionFiles files;
  const std::string html = files.Write("page.html", "<p>json</p>");
  auto run = ParseCommandLine({"--quality", "70", "--hide", ".ad", "--batch", "-"});
  ASSERT_TRUE(run.ok());
  // The run's options are shared as const, so a line can't change them for the lines after it; a
  // JSON line's job carries a set of its own instead.
  BatchLines lines(std::make_shared<const Options>(run.value()));
  const std::string text =
      "{\"url\": \"http://a/\", \"output\": \"a.webp\", \"width\": 390, \"lossless\": true, "
      "\"hide\": [\"nav\", \"#b\"], \"cookie\": \"s=1\"}\n"
      "http://plain/ plain.jpg\n"
      "  {\"html\": \"" +
      html +
      "\", \"output\": \"h.png\", \"base-url\": \"http://b/\"}\n"
      "{\"url\": \"http://c/\", \"output\": \"c.png\", \"quality\": 0}\n"
      "{\"url\": \"http://d/\", \"output\": \"d.png\", \"jobs\": 4}\n"
      "{\"url\": \"http://e/\", \"output\": \"e.png\", \"scale\": 2}\n"
      "{\"url\": \"http://f/\", \"output\": \"f.png\", \"device\": \"iphone-15\"}\n"
      "{\"url\": \"http://g/\", \"output\": \"g.png\", \"device\": \"iphone-15\", \"scale\": 1}\n"
      "{\"url\": \"http://h/\"}\n"
      "{\"output\": \"i.png\"}\n"
      "{\"url\": \"http://j/\", \"html\": \"" +
      html +
      "\", \"output\": \"j.png\"}\n"
      "{\"url\": \"http://k/\", \"output\": \"k.png\", \"width\": 1.5}\n"
      "{\"url\": \"http://l/\", \"output\": \"l.png\", \"width\": [1, 2]}\n"
      "{\"url\": \"http://m/\", \"output\": \"m.png\", \"hide\": {\"a\": 1}}\n"
      "{\"url\": \"http://n/\", \"output\": \"n.png\", \"no-such\": 1}\n"
      "{\"url\": 5, \"output\": \"o.png\"}\n"
      "{\"url\": \"http://p/\", \"output\": \"p.png\"\n"
      "{\"url\": \"http://s/\", \"output\": \"s.png\", \"hide\": [\"p\", null]}\n"
      "{\"url\": \"http://q/\", \"output\": \"q.png\", \"header\": \"X-A: 1\"}\n"
      "{\"url\": \"http://r/\", \"output\": \"r.jpg\", \"omit-background\": true}\n";
  lines.Feed(text.data(), text.size());
  lines.End();
  std::vector<Job> jobs;
  while (auto job = lines.Next()) jobs.push_back(std::move(*job));
  // Twenty lines give twenty jobs: a line that fails still yields a job, which carries the error.
  // That is what lets a line's number minus one serve as its index below.
  ASSERT_EQ(jobs.size(), 20u);

  // Line 1: its own options over the run's (quality 70, --hide .ad kept).
  ASSERT_FALSE(jobs[0].error) << jobs[0].error->Describe();
  ASSERT_TRUE(jobs[0].options);
  const Options& own = *jobs[0].options;
  EXPECT_EQ(jobs[0].url, "http://a/");
  EXPECT_EQ(jobs[0].file, "a.webp");
  EXPECT_EQ(own.quality, 70);
  EXPECT_EQ(own.width, 390);
  EXPECT_TRUE(own.lossless);
  // Values that collect are appended to the run's: ".ad" first, then the line's two in the order
  // of its JSON list. The line's single "cookie" text is taken like a list of one.
  EXPECT_EQ(own.page.hide, (std::vector<std::string>{".ad", "nav", "#b"}));
  EXPECT_EQ(own.page.cookies, (std::vector<std::string>{"s=1"}));
  // Line 2: a plain line takes the run's options.
  EXPECT_FALSE(jobs[1].error);
  // No options of its own means the job runs with the run's, so code that uses a job has to handle
  // the empty pointer.
  EXPECT_FALSE(jobs[1].options);
  // Line 3: HTML from a file, at the address given.
  ASSERT_FALSE(jobs[2].error) << jobs[2].error->Describe();
  // The line has no "url", so its "base-url" becomes the job's address, while the HTML itself
  // travels in the job's options.
  EXPECT_EQ(jobs[2].url, "http://b/");
  ASSERT_TRUE(jobs[2].options->html);
  EXPECT_EQ(*jobs[2].options->html, "<p>json</p>");
  // Line 8: a device of another scale, with the run's scale given, is fine.
  EXPECT_FALSE(jobs[7].error) << jobs[7].error->Describe();

  const std::pair<int, std::string> failures[] = {
      {4, "--quality 값이 올바르지 않습니다: '0'"},
      {5, "--jobs is the run's"},
      {6, "--scale is the same for every page of a run"},
      {7, "--device is the same for every page"},
      {9, "a JSON line names its picture's file with \"output\""},
      {10, "a JSON line names its page with \"url\" or \"html\""},
      {11, "\"url\" or \"html\", not both"},
      {12, "a whole number from 1 to 32767"},
      {13, "\"width\" is a list, but the option is given once"},
      {14, "\"hide\" is an object"},
      {15, "알 수 없는 옵션입니다: --no-such"},
      {16, "\"url\" is not a text"},
      {17, "올바른 JSON 객체가 아닙니다"},
      {18, "\"hide\" is null"},
      {19, "--header is the same for every page"},
      {20, "--omit-background needs .png or .webp"},
  };
  for (const auto& [line, part] : failures) {
    const Job& job = jobs[static_cast<size_t>(line - 1)];
    EXPECT_EQ(job.line, line);
    if (line == 20) {
      // The format is the file's: known once the job runs.
      ASSERT_FALSE(job.error);
      // The line itself is accepted, because --omit-background clashes with the format and not
      // with another option. Asking for the format with the job's own options and file name,
      // r.jpg, brings the error out.
      const auto format = FormatForJob(*job.options, job.file);
      ASSERT_FALSE(format.ok());
      EXPECT_NE(format.error().Describe().find(part), std::string::npos);
      continue;
    }
    ASSERT_TRUE(job.error.has_value()) << "line " << line;
    const std::string said = job.error->Describe();
    EXPECT_NE(said.find(part), std::string::npos) << "line " << line << ": " << said;
    EXPECT_NE(said.find("목록 " + std::to_string(line) + "번째 줄"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  }
}

TEST(CommandLine, PairsGiveTheSameOptionsAsTheCommandLine) {
  // Names come without their dashes and each has a value, even a switch, which takes "1" here. A
  // repeated name such as "header" adds to the list as it does on the command line.
  auto from_pairs = OptionsFromPairs({{"width", "640"},
                                      {"header", "X-A: 1"},
                                      {"header", "X-B: 2"},
                                      {"allow-http-errors", "1"},
                                      {"scale", "3"},
                                      {"hide", ".x"}});
  ASSERT_TRUE(from_pairs.ok()) << from_pairs.error().Describe();
  // The command line also needs a URL and a FILE, which the pairs have no place for, so the
  // comparison below goes field by field and leaves the pages out.
  auto from_args =
      ParseCommandLine({"--width", "640", "--header", "X-A: 1", "--header", "X-B: 2",
                        "--allow-http-errors", "--scale", "3", "--hide", ".x", "u", "f.jpg"});
  ASSERT_TRUE(from_args.ok());
  EXPECT_EQ(from_pairs.value().width, from_args.value().width);
  EXPECT_EQ(from_pairs.value().page.headers, from_args.value().page.headers);
  EXPECT_EQ(from_pairs.value().allow_http_errors, from_args.value().allow_http_errors);
  EXPECT_EQ(from_pairs.value().page.scale, from_args.value().page.scale);
  EXPECT_EQ(from_pairs.value().page.hide, from_args.value().page.hide);

  // The same checks: a bad value, an unknown name, options that exclude each other.
  EXPECT_NE(OptionsFromPairs({{"scale", "9"}}).error().Describe().find("--scale"),
            std::string::npos);
  // "batch" is a real option but belongs to a whole run, so it is refused with a reason of its own
  // and not as an unknown name.
  EXPECT_NE(OptionsFromPairs({{"batch", "x"}}).error().Describe().find("--batch is the run's"),
            std::string::npos);
  EXPECT_NE(OptionsFromPairs({{"frobnicate", "x"}}).error().Describe().find("--frobnicate"),
            std::string::npos);
  EXPECT_FALSE(OptionsFromPairs({{"window", ""}, {"width", "5"}}).ok());
  EXPECT_FALSE(OptionsFromPairs({{"allow-http-errors", "perhaps"}}).ok());
  // A switch given as a pair can be turned off by its value: "no" is valid and leaves it false,
  // "1" above turns it on, and "perhaps" is an error. On the command line a switch takes no value
  // at all.
  EXPECT_FALSE(OptionsFromPairs({{"allow-http-errors", "no"}}).value().allow_http_errors);
}

// The option names ("quality") that `text` writes as --name, in Markdown
// (--name) or in a manual page (\-\-name).
std::set<std::string> OptionNamesIn(const std::string& text) {
  // Captures what follows the two dashes: it must start and end with a letter, with letters and
  // dashes, plain or escaped, in between. "--width=800" therefore gives "width", and a lone "--"
  // gives nothing. An option name with a digit in it or of a single letter would not be captured
  // whole, so such an option would need a wider pattern. Being static, the pattern is built once.
  static const std::regex kOption(R"((?:--|\\-\\-)([a-z](?:[a-z]|\\?-)*[a-z]))");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    std::string name = (*it)[1];
    // Manual pages escape the dashes inside a name too: "\-\-base\-url" is captured as "base\-url"
    // and becomes "base-url" here, the same spelling as in the option table.
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    names.insert(name);
  }
  return names;
}

// The lines of the source file `path` that `keep` takes, joined.
std::string SourceLines(const std::string& path,
                        const std::function<bool(const std::string&)>& keep) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + path);
  // The ASSERT macros return without a value and can't be used in a function that returns a
  // string. A file that does not open is reported here with its path, and the empty text then
  // fails the caller's comparison as well.
  EXPECT_TRUE(in) << path;
  std::string line, kept;
  while (std::getline(in, line)) {
    // keep is called once per line, in file order, which the callers with a running flag depend
    // on. The newline is put back so that names at the end of one line and the start of the next
    // do not run together.
    if (keep(line)) kept += line + "\n";
  }
  return kept;
}

// With a start position of 0, rfind can match only at the very beginning, so a long line is not
// searched further. A text shorter than head gives npos and so false.
bool StartsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

// The option table is the list; --help is written from it, and every copy
// kept beside it names exactly its options: the README's table, the manual
// page's list and the bash completion.
TEST(CommandLine, EveryCopyOfTheOptionListNamesTheTablesOptions) {
  std::set<std::string> all, with_value;
  // Builds the two sets that the copies are compared with, and tries the names on the parser. The
  // value "1" is not valid for many options, and some clash with a .jpg file, so a failed parse is
  // allowed as long as it is not for an unknown name.
  for (const OptionName& option : CommandLineOptions()) {
    all.insert(option.name);
    if (option.takes_value) with_value.insert(option.name);
    // Each is one the command line takes.
    const Result<Options> parsed = ParseCommandLine(
        {"--" + option.name + (option.takes_value ? "=1" : ""), "http://u/", "f.jpg"});
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().Describe().find("unknown option"), std::string::npos)
          << parsed.error().Describe();
    }
  }
  // The set drops duplicates, so a name listed twice in the table makes it smaller than the table.
  ASSERT_EQ(all.size(), CommandLineOptions().size());  // no name twice

  const std::string help = UsageText();
  for (const std::string& name : all) {
    // The spaces on both sides make the match exact: the one after the name keeps "--cookies" from
    // passing for "--cookie", and "--style-file" for "--style".
    EXPECT_NE(help.find("  --" + name + " "), std::string::npos) << "--help lacks --" << name;
  }
  // Comparing sets catches differences both ways: an option that the README lacks, and one that it
  // still shows after the table has dropped it.
  EXPECT_EQ(OptionNamesIn(SourceLines("README.md",
                                      [](const std::string& l) { return StartsWith(l, "| `--"); })),
            all)
      << "the README's option table";
  bool in_list = false;
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.1",
                                      [&in_list](const std::string& l) {
                                        // The line after each .TP names the option.
                                        const bool named = in_list;
                                        // The old flag is read before it is set again, so the line
                                        // after .TP is kept and not the .TP itself. For ".TP" the
                                        // lambda returns false and sets the flag; for the next
                                        // line it returns true and clears it. The flag lives
                                        // outside the lambda, because it has to last from one line
                                        // to the next.
                                        in_list = l == ".TP";
                                        return named;
                                      })),
            all)
      << "the manual page's options";
  // The completion offers every option after a dash, and completes nothing
  // of its own (or a value of its own) after an option that takes a value.
  bool in_words = false;
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.bash",
                                      [&in_words](const std::string& l) {
                                        // The list of words may run over several lines. The flag
                                        // goes up before kept is read and comes down after it, so
                                        // the opening line and the closing line both count, and a
                                        // list that fits on one line works too.
                                        if (l.find("compgen -W \"--") != std::string::npos)
                                          in_words = true;
                                        const bool kept = in_words;
                                        if (l.find("-- \"$cur\"") != std::string::npos)
                                          in_words = false;
                                        return kept;
                                      })),
            all)
      << "the completion's words";
  EXPECT_EQ(OptionNamesIn(SourceLines("cli/tolvane-capture.bash",
                                      [](const std::string& l) {
                                        // Lines indented by four spaces that start with an option
                                        // name are the completion's entries for options with a
                                        // value. The word list's own line is left out, since it
                                        // names the switches as well.
                                        return StartsWith(l, "    --") &&
                                               l.find("compgen -W \"--") == std::string::npos;
                                      })),
            with_value)
      << "the options whose value the completion knows";
  // The documented default quality is the one the options start with.
  const std::string quality = "(default " + std::to_string(Options().quality) + ")";
  // The expected text is built from a default-made Options, now "(default 85)", so changing the
  // default fails this test until the help, the README and the manual page say the same.
  EXPECT_NE(help.find("quality, 1 to 100 " + quality), std::string::npos);
  EXPECT_NE(
      SourceLines("README.md", [](const std::string& l) { return StartsWith(l, "| `--quality"); })
          .find(quality),
      std::string::npos);
  EXPECT_NE(SourceLines("cli/tolvane-capture.1",
                        [](const std::string& l) {
                          return StartsWith(l, "JPEG and WebP quality, 1 to 100");
                        })
                .find(quality),
            std::string::npos);
}

TEST(CommandLine, FormatByExtension) {
  // Letter case does not matter, and the extension is looked for in the last part of the path, so
  // the dot in the folder name "x.y/" plays no part.
  const std::pair<const char*, OutputFormat> known[] = {
      {"a.jpg", OutputFormat::kJpeg},         {"a.JPG", OutputFormat::kJpeg},
      {"a.jpeg", OutputFormat::kJpeg},        {"b/c.Jpeg", OutputFormat::kJpeg},
      {"a.jpe", OutputFormat::kJpeg},         {"a.jfif", OutputFormat::kJpeg},
      {"a.png", OutputFormat::kPng},          {"x.y/a.PNG", OutputFormat::kPng},
      {"with space.png", OutputFormat::kPng},
  };
  for (const auto& [name, format] : known) {
    auto found = FormatForFile(name);
    ASSERT_TRUE(found.ok()) << name;
    EXPECT_EQ(found.value(), format) << name;
  }
  // Near misses: only the last extension counts (a.jpg.txt), it has to match whole (a.jp, a.jpgx,
  // and "a.png " with its trailing space), and a folder called .jpg lends nothing to the file x
  // inside it.
  for (const char* name : {"a", "a.gif", "a.jpg.txt", "a.jp", ".jpg/x", "a.png ", "a.jpgx"}) {
    EXPECT_FALSE(FormatForFile(name).ok()) << name;
  }
}

// A list's raw bytes and the jobs they must give. The bytes are a std::string with its own length,
// so a row can hold a NUL.
struct ListCase {
  std::string name;
  std::string bytes;
  // Each job as "URL|FILE" or "!line N: error part".
  std::vector<std::string> jobs;
};

// Shows a failed job by its line number and bare error detail, without the URL and file, so the
// rows stay short and do not depend on the wording that the full message puts around the detail.
std::string Describe(const Job& job) {
  return !job.error ? job.url + "|" + job.file
                    : "!" + std::to_string(job.line) + ": " + job.error->detail;
}

// Takes out the jobs that are ready and stops when Next has none. That means no finished line is
// waiting at the moment, not that the list is over, so it can be called again after more bytes are
// fed.
std::vector<std::string> Describe(BatchLines& lines) {
  std::vector<std::string> out;
  while (auto job = lines.Next()) out.push_back(Describe(*job));
  return out;
}

TEST(BatchList, LinesOfEveryKind) {
  // The limit's worth of x's with 9 bytes before and 6 after: 65551 bytes against a limit of
  // 65536, so the line is too long wherever its newline falls.
  const std::string long_line = "http://a/" + std::string(kMaxLineBytes, 'x') + " f.jpg";
  // A URL ends at the first blank and the rest, trimmed, is the file name, so names may hold
  // spaces. The NUL row is joined from a std::string, since a plain literal would be cut at the
  // NUL. In the literals with \x escapes the next character must not be a hex digit, or it would
  // be read as part of the escape. A bad line gives an error job and the line after it is read as
  // usual.
  const ListCase cases[] = {
      {"comments, blanks, spaces in names, CRLF",
       "# pages\nhttp://a/ /tmp/a.jpg\n\n   http://b/\t/tmp/with space/b.png   \r\n"
       "  # indented\nfile:///x.html x.jpg",
       {"http://a/|/tmp/a.jpg", "http://b/|/tmp/with space/b.png", "file:///x.html|x.jpg"}},
      {"no file name",
       "http://lonely/\nhttp://a/ a.jpg\n",
       {"!1: line 1 has no file name", "http://a/|a.jpg"}},
      {"byte-order mark", "\xEF\xBB\xBFhttp://a/ a.jpg\n", {"http://a/|a.jpg"}},
      {"a mark later is part of the line",
       "http://a/ a.jpg\n\xEF\xBB\xBFhttp://b/ b.jpg\n",
       {"http://a/|a.jpg", "\xEF\xBB\xBFhttp://b/|b.jpg"}},
      {"NUL byte",
       std::string("http://a/ victim.txt") + '\0' + ".jpg\nhttp://b/ b.jpg\n",
       {"!1: line 1 has a NUL byte", "http://b/|b.jpg"}},
      {"invalid UTF-8",
       "http://a/ \xff\xfe.jpg\nhttp://b/ \xED\x95\x9C.jpg\n",
       {"!1: line 1 is not valid UTF-8", "http://b/|\xED\x95\x9C.jpg"}},
      {"overlong line, then the next",
       long_line + "\nhttp://b/ b.jpg\n",
       {"!1: line 1 is longer than 65536 bytes", "http://b/|b.jpg"}},
      {"overlong last line without a newline",
       "http://b/ b.jpg\n" + long_line,
       {"http://b/|b.jpg", "!2: line 2 is longer than 65536 bytes"}},
      {"empty list", "", {}},
      {"only a mark", "\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) {
    // Whole, and fed a byte at a time, as a slow pipe gives it.
    BatchLines whole;
    whole.Feed(c.bytes.data(), c.bytes.size());
    // End tells the splitter that no more bytes will come, which turns a last line without a
    // newline into a job. Rows such as the first would otherwise lose their last page.
    whole.End();
    EXPECT_EQ(Describe(whole), c.jobs) << c.name;

    BatchLines trickle;
    std::vector<std::string> got;
    // One byte at a time, the three bytes of a byte-order mark, the two of a line's end and those
    // of a Korean letter arrive in separate calls, so nothing may be decided from a single Feed
    // alone.
    for (const char byte : c.bytes) {
      trickle.Feed(&byte, 1);
      for (auto& j : Describe(trickle)) got.push_back(j);
    }
    trickle.End();
    for (auto& j : Describe(trickle)) got.push_back(j);
    EXPECT_EQ(got, c.jobs) << c.name << " (a byte at a time)";

    // Handed over to a new splitter after every byte, as a run started again
    // in the same process goes on from where the one before stood; a job's
    // line split again from its text alone is the same job.
    auto handed = std::make_unique<BatchLines>();
    got.clear();
    auto take = [&] {
      // Works on whichever splitter handed points to at the time, as it is captured by reference.
      // last_text() has to be read before the next call to Next, while it still belongs to this
      // job. A failed line is recorded but not split again.
      while (auto job = handed->Next()) {
        got.push_back(Describe(*job));
        if (job->error) continue;
        BatchLines again;
        // The line number is passed along with the text, because a fresh splitter has no way to
        // know how many lines came before. It is compared below together with the URL and the
        // file.
        const auto same = again.Line(job->line, handed->last_text());
        ASSERT_TRUE(same.has_value()) << c.name;
        EXPECT_EQ(Describe(*same) + " " + std::to_string(same->line),
                  Describe(*job) + " " + std::to_string(job->line))
            << c.name;
      }
    };
    for (const char byte : c.bytes) {
      handed->Feed(&byte, 1);
      take();
      auto next = std::make_unique<BatchLines>();
      // The position has to carry what a half-read line needs, since the handover falls after each
      // byte, in the middle of lines and of the byte-order mark. It is read from the old splitter
      // before the move on the next line destroys it.
      next->Continue(handed->position());
      handed = std::move(next);
    }
    handed->End();
    take();
    EXPECT_EQ(got, c.jobs) << c.name << " (handed over after every byte)";
  }
}

TEST(BatchList, AJobIsGivenAsSoonAsItsLineEnds) {
  BatchLines lines;
  // Exactly the 15 bytes of the text, without a newline. Nothing may come out yet: the next bytes
  // could just as well make the name "a.jpg.png".
  lines.Feed("http://a/ a.jpg", 15);
  EXPECT_FALSE(lines.Next().has_value());  // the line may go on
  // The newline ends the first line, and the 9 bytes after it begin a second one that stays
  // unfinished, so exactly one job is ready.
  lines.Feed("\nhttp://b/", 10);
  auto first = lines.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->file, "a.jpg");
  EXPECT_EQ(first->line, 1);
  EXPECT_FALSE(lines.Next().has_value());
}

TEST(BatchList, FoldersAndDevicesAreRefusedFilesAndPipesRead) {
  // A folder, a device that never ends and a missing file have to be refused when opened, with the
  // path in the message, and not when the first page is asked for.
  for (const char* path : {"/tmp", "/dev/zero", "/nonexistent/list"}) {
    auto list = BatchList::Open(path);
    ASSERT_FALSE(list.ok()) << path;
    EXPECT_NE(list.error().Describe().find(path), std::string::npos) << list.error().Describe();
  }
  {
    // The one device that is a list: an empty one.
    auto empty = BatchList::Open("/dev/null");
    ASSERT_TRUE(empty.ok()) << empty.error().Describe();
    // Next gives nothing both at the end of a list and when reading it fails, so error() is what
    // tells an empty list from a broken one.
    EXPECT_FALSE(empty.value().Next([](int) { return true; }).has_value());
    EXPECT_FALSE(empty.value().error().has_value());
  }
  char name[] = "/tmp/tolvane-list-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // mkstemp both creates the file and opens it. Only the name is wanted here, so the descriptor is
  // closed and the stream below opens the file again by name.
  close(fd);
  {
    // The inner block closes the stream, so the bytes are written out before the list is opened.
    std::ofstream out(name, std::ios::binary);
    out << "http://a/ a.jpg\n# c\nhttp://b/\nhttp://c/ c.png";
  }
  auto list = BatchList::Open(name);
  ASSERT_TRUE(list.ok()) << list.error().Describe();
  // The comment line is not counted, but the line without a file name is, as it gives a job too,
  // and so is the last line with no newline. Counting must not use the jobs up: the loop after it
  // still gets all three.
  EXPECT_EQ(list.value().CountAhead(), 3u);
  std::vector<std::string> files;
  while (auto job = list.value().Next(nullptr)) files.push_back(job->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "", "c.png"}));
  EXPECT_FALSE(list.value().error().has_value());
  std::filesystem::remove(name);
}

}  // namespace
}  // namespace tolvane::cli

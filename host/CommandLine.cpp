/*
 * Reads the command line, or pairs of names and values, into Options, and works out what those
 * options amount to for a page. One table drives it: ParseCommandLine and ApplyOption look a name
 * up there, and the row's own function checks the value and stores it. Values are checked singly
 * as they come; CheckOptionsTogether then tests the combinations, once the whole set is known. The
 * help text and the option lists come from the same table. The Effective functions settle a
 * setting when it is asked for: the explicit option first, then the device, then a default.
 */
#include "host/CommandLine.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/GObjectPtr.h"
#include "base/PageBitmap.h"
#include "host/Cookies.h"
#include "host/Devices.h"
#include "host/Messages.h"

namespace tolvane::cli {
namespace {

// The largest file an option reads (--html, --style-file, ...).
constexpr off_t kMaxOptionFileBytes = 64 * 1024 * 1024;

std::string Dashed(std::string_view name) { return "--" + std::string(name); }

// Takes the option's name without dashes, as the table holds it; `expected` finishes the message
// by saying what would be accepted.
Error BadValue(std::string_view name, std::string_view text, std::string expected) {
  return messages::OptionValueWrong(Dashed(name), std::string(text), std::move(expected));
}

// The whole text has to be the number: "12px" stops at the 'p' and is refused, as are a leading
// space and a plus sign. A number too large for an int gives an error code instead of wrapping,
// and "-5" is read but then fails against a `low` of 0.
Result<int> WholeNumber(std::string_view name, std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
    return BadValue(name, text,
                    "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

// Empty text means yes, because ParseCommandLine passes it for a flag that stands alone. So
// --quiet is true, --quiet=no is false and --quiet=maybe is an error. The words are compared with
// their case: "TRUE" is refused.
Result<bool> Flag(std::string_view name, std::string_view text) {
  for (const char* yes : {"", "1", "true", "yes"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "false", "no"}) {
    if (text == no) return false;
  }
  return messages::OptionIsAFlag(Dashed(name), std::string(text));
}

Result<std::string> OneOf(std::string_view name, std::string_view text,
                          std::initializer_list<const char*> allowed) {
  // Built up while comparing, so it is complete just when nothing matched and the message needs
  // it, as in "jpeg|png|webp".
  std::string list;
  for (const char* a : allowed) {
    if (text == a) return std::string(text);
    list += list.empty() ? a : std::string("|") + a;
  }
  return BadValue(name, text, list);
}

// Text that goes into a request or a page as it is: not empty, one line.
Result<std::string> Text(std::string_view name, std::string_view text) {
  if (text.empty()) {
    return messages::OptionValueEmpty(Dashed(name),
                                      Dashed(name) + " needs a value that is not empty");
  }
  // The length of 3 is given because the literal holds a NUL: without it the view would end there
  // and a NUL in the text would pass.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return messages::OptionValueNotOneLine(Dashed(name));
  }
  return std::string(text);
}

// A JavaScript or CSS text may span lines; only NUL cannot pass to the engine.
Result<std::string> Code(std::string_view name, std::string_view text) {
  if (text.empty()) {
    return messages::OptionValueEmpty(Dashed(name),
                                      Dashed(name) + " needs a value that is not empty");
  }
  if (text.find('\0') != std::string_view::npos) return messages::OptionValueHasNul(Dashed(name));
  return std::string(text);
}

// The whole of a regular file an option names, at most kMaxOptionFileBytes.
Result<std::string> ReadOptionFile(std::string_view name, std::string_view value) {
  const std::string path = TOLVANE_TRY(Text(name, value));
  // The descriptor is closed on exec, so programs started meanwhile do not inherit it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return messages::OptionFileUnreadable(Dashed(name), path, std::strerror(errno));
  }
  std::string text;
  struct stat st {};
  Status status = Ok{};
  // The open descriptor is examined, not the path, so the type and size belong to the file that is
  // read even if the path is replaced in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = messages::OptionFileNotRegular(Dashed(name), path);
  } else if (st.st_size > kMaxOptionFileBytes) {
    status = messages::OptionFileTooLarge(Dashed(name), path, "at most 64 MB");
  } else {
    // The size found now fixes how much is read: bytes added to the file later are left out, and a
    // file that shrinks is an error, not a shorter text.
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 bytes is the end of the file before the expected size. It has no errno, hence
      // the message of its own.
      if (n <= 0) {
        status = messages::OptionFileUnreadable(
            Dashed(name), path, n < 0 ? std::strerror(errno) : "it became shorter while read");
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  // Failures above are kept in `status` instead of returned, so that the descriptor is closed on
  // each path before the error goes out.
  close(fd);
  TOLVANE_TRY(status);
  return text;
}

// The cast matters: isalnum is undefined for negative values, which bytes above 0x7f are where
// char is signed.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

// Splits at the first colon, so the value may hold more of them: "X-Time: 10:30" gives "X-Time"
// and "10:30". Spaces before the colon are not trimmed and make the name invalid.
Result<std::pair<std::string, std::string>> Header(std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  auto bad = [&](std::string why) { return BadValue("header", text, std::move(why)); };
  if (colon == std::string_view::npos) return bad("'Name: value'");
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
    return bad("a header name is letters, digits and !#$%&'*+-.^_`|~");
  }
  // The engine sends the cookies it holds and drops a Cookie header of
  // anyone else's; a cookie has its own option, for the page's host only.
  if (g_ascii_strcasecmp(std::string(name).c_str(), "Cookie") == 0) {
    return messages::CookieHeaderRefused();
  }
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // A tab inside the value is allowed, other control characters are not; a line break would
  // otherwise end the header and begin another. An empty value passes.
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return bad("no control characters in the value");
  }
  return std::make_pair(std::string(name), std::string(value));
}

// Reads four numbers with no spaces between them, first for their form and then for their range,
// each with its own message. The text "0,100,800,600" is a box of 800 x 600 whose top left corner
// is 100 down the page.
Result<Clip> ParseClip(std::string_view text) {
  Clip clip;
  int* parts[] = {&clip.x, &clip.y, &clip.width, &clip.height};
  std::string_view rest = text;
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // A comma has to follow the first three parts and must not follow the fourth. "1,2,3"
    // therefore fails at its third part and "1,2,3,4,5" at its fourth.
    const bool last = i == 3;
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() ||
        (comma == std::string_view::npos) != last) {
      return BadValue("clip", text, "X,Y,WIDTH,HEIGHT in whole CSS pixels");
    }
    rest = last ? std::string_view() : rest.substr(comma + 1);
  }
  // A minus sign gets through the number parser, so "-1,0,10,10" is refused here. The width has
  // the smaller limit, kMaxCairoSide.
  if (clip.x < 0 || clip.y < 0 || clip.width < 1 || clip.height < 1 || clip.x > 1000000 ||
      clip.y > 1000000 || clip.width > kMaxCairoSide || clip.height > 1000000) {
    return BadValue("clip", text,
                    "X and Y from 0, a WIDTH of 1 to 32767 and a HEIGHT of 1 to 1000000");
  }
  return clip;
}

// "ko-KR", "en", "zh-Hant-TW", or a list of them separated by commas; '_'
// is taken for '-' as the environment writes them ("ko_KR").
Result<std::string> Locale(std::string_view text) {
  std::string tags;
  size_t start = 0;
  // The comparison includes the end of the text, so a trailing comma gives one more, empty tag: in
  // "ko-KR," the second round starts at 6, which is the size, and fails. Empty text is refused the
  // same way.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    std::string tag(text.substr(start, end - start));
    std::replace(tag.begin(), tag.end(), '_', '-');
    bool good = !tag.empty();
    size_t subtag = 0, length = 0;
    for (const char c : tag) {
      // A hyphen closes a subtag, which must have at least one character: "en--US" fails at the
      // second hyphen.
      if (c == '-') {
        good = good && length > 0;
        ++subtag;
        length = 0;
        continue;
      }
      ++length;
      // The first subtag is letters, later ones may have digits too, and none is longer than 8.
      // "zh-Hant-TW" has lengths 2, 4 and 2.
      good = good && length <= 8 && (subtag == 0 ? g_ascii_isalpha(c) : g_ascii_isalnum(c) != 0);
    }
    // The last subtag has no hyphen after it, so its length is tested here, which refuses "ko-". A
    // tag without subtags needs two letters: "e" fails.
    good = good && length > 0 && (subtag > 0 || tag.size() >= 2);
    if (!good) return BadValue("locale", text, "a language tag such as ko-KR, or a list: ko-KR,en");
    tags += (tags.empty() ? "" : ",") + tag;
    // After the last tag this is one past the size, which ends the loop.
    start = end + 1;
  }
  return tags;
}

// Setters for the option table: a whole number from `low` to `high`, a
// flag, a line of text, or a piece of code, into the member they name.
template <auto member, int low, int high>
Status SetNumber(Options& o, std::string_view name, std::string_view value) {
  // A refused value returns before the assignment, so the member keeps what it had.
  o.*member = TOLVANE_TRY(WholeNumber(name, value, low, high));
  return Ok{};
}
// The member is a template argument, not a run-time one, so each instance is an ordinary function
// whose address fits the table's `apply`.
template <auto member>
Status SetFlag(Options& o, std::string_view name, std::string_view value) {
  o.*member = TOLVANE_TRY(Flag(name, value));
  return Ok{};
}
// A pointer to a member of PageOptions cannot be applied to Options itself, so the page's members
// have setters of their own that go through o.page.
template <auto member>
Status SetPageFlag(Options& o, std::string_view name, std::string_view value) {
  o.page.*member = TOLVANE_TRY(Flag(name, value));
  return Ok{};
}
template <auto member>
Status SetPageText(Options& o, std::string_view name, std::string_view value) {
  o.page.*member = TOLVANE_TRY(Text(name, value));
  return Ok{};
}
// Appends, so a repeated option adds up; with SetPageText the last one given wins.
template <auto member>
Status AddPageText(Options& o, std::string_view name, std::string_view value) {
  (o.page.*member).push_back(TOLVANE_TRY(Text(name, value)));
  return Ok{};
}
template <auto member>
Status SetPageCode(Options& o, std::string_view name, std::string_view value) {
  o.page.*member = TOLVANE_TRY(Code(name, value));
  return Ok{};
}

// Bits that can be joined: an option that is repeatable and reads a file has the value 3.
enum Traits : unsigned { kNone = 0, kRepeatable = 1, kReadsFile = 2 };

// One row per option: its name, the value it takes (empty for a flag), its
// line in --help, who may set it, its traits, and how it changes the options.
struct OptionRow {
  const char* name;
  // Must not be null, since its first character is read to tell an option with a value from a
  // flag. The text itself appears in the help.
  const char* value;
  const char* help;
  OptionScope scope;
  unsigned traits;
  // A plain function pointer, which a lambda without captures converts to. The name is passed in
  // so that shared setters can say in their errors which option was wrong.
  Status (*apply)(Options&, std::string_view name, std::string_view value);
};

using enum OptionScope;

// The order of the rows is the order of the help. FindRow takes the first row with a name, so a
// second row of the same name would never be reached. The scope matters to ApplyOption, which
// refuses rows marked kRun.
constexpr OptionRow kOptionTable[] = {
    // The picture.
    {"quality", "N", "JPEG and WebP quality, 1 to 100 (default 85)", kPage, kNone,
     SetNumber<&Options::quality, 1, 100>},
    {"lossless", "", "WebP without loss (PNG always is)", kPage, kNone,
     SetFlag<&Options::lossless>},
    {"format", "jpeg|png|webp", "the format written to standard output for FILE '-' (default jpeg)",
     kPage, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       const std::string f = TOLVANE_TRY(OneOf(n, v, {"jpeg", "png", "webp"}));
       // OneOf has let through just these three names, so what is left at the end is jpeg.
       o.format = f == "png"    ? OutputFormat::kPng
                  : f == "webp" ? OutputFormat::kWebp
                                : OutputFormat::kJpeg;
       return Ok{};
     }},
    {"timeout", "S",
     "seconds a page may take to load, and --javascript and --wait-for (default 60)", kPage, kNone,
     SetNumber<&Options::timeout_seconds, 1, 86400>},
    // The view the page is laid out in.
    {"width", "W", "the layout viewport's width (default 1280)", kPage, kNone,
     SetNumber<&Options::width, 1, kMaxCairoSide>},
    {"height", "H", "the layout viewport's height, what 100vh is (default 720)", kPage, kNone,
     SetNumber<&Options::height, 1, kMaxCairoSide>},
    {"device", "NAME", "a phone's or tablet's view: its viewport, scale, User-Agent and touch",
     kPage, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       const Device* device = FindDevice(TOLVANE_TRY(Text(n, v)));
       if (device == nullptr) {
         return messages::UnknownDevice(std::string(v));
       }
       // The name from the device's own entry is stored, not the text as typed. The Effective
       // functions and MobileView look the device up by it again.
       o.page.device = device->name;
       return Ok{};
     }},
    {"scale", "N", "device pixels per CSS pixel, 1 to 4: a picture N times the size", kEngine,
     kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // Written out because SetNumber reaches members of Options, and the scale is one of
       // PageOptions.
       o.page.scale = TOLVANE_TRY(WholeNumber(n, v, 1, 4));
       return Ok{};
     }},
    {"margin", "N", "pixels of the page's background added on each side (default 0)", kPage, kNone,
     SetNumber<&Options::margin, 0, 10000>},
    {"window", "",
     "measure as the window does (a fluid page at 1280 x 720; a page of fixed width in the "
     "50 x 312 view, height then width, 50-px margins)",
     kPage, kNone, SetFlag<&Options::window>},
    // The part of the page.
    {"viewport-only", "", "the first screen only: the layout viewport as a browser shows it", kPage,
     kNone, SetPageFlag<&PageOptions::viewport_only>},
    {"clip", "X,Y,W,H", "a rectangle of the page in CSS pixels", kPage, kNone,
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.page.clip = TOLVANE_TRY(ParseClip(v));
       return Ok{};
     }},
    {"selector", "SELECTOR", "the picture is the first matching element's box only", kPage, kNone,
     SetPageText<&PageOptions::selector>},
    {"omit-background", "", "transparent where the page paints no background (PNG and WebP)", kPage,
     kNone, SetPageFlag<&PageOptions::omit_background>},
    // HTML that is not on a server.
    {"html", "FILE", "capture the HTML of FILE (then give FILE alone, without URL)", kPage,
     kReadsFile,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.html = std::make_shared<const std::string>(TOLVANE_TRY(ReadOptionFile(n, v)));
       // The path is kept beside the text because HtmlBaseUrl makes the page's address from it
       // when no --base-url is given.
       o.html_file = std::string(v);
       return Ok{};
     }},
    {"base-url", "URL", "the address relative links of --html or URL '-' are resolved against",
     kPage, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.base_url = TOLVANE_TRY(Text(n, v));
       return Ok{};
     }},
    // Pages behind a login.
    {"cookie", "'NAME=VALUE'",
     "a cookie for the page's host, or a Set-Cookie line with Domain= (repeatable)", kPage,
     kRepeatable,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       const std::string line = TOLVANE_TRY(Text(n, v));
       // The line is checked here so that a bad one is a usage error. The page's address is not
       // known yet; SetUpPage turns the line into a cookie for that page later.
       TOLVANE_TRY(CheckCookieLine(line));
       o.page.cookies.push_back(line);
       return Ok{};
     }},
    {"cookies", "FILE", "the cookies of a cookies.txt file (browsers' and curl's format)", kPage,
     kReadsFile,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       const std::string text = TOLVANE_TRY(ReadOptionFile(n, v));
       // The clock counts microseconds, so the division gives the seconds since 1970. The result
       // replaces the list of an earlier --cookies, while --cookie lines are kept apart from it.
       o.page.cookie_file =
           TOLVANE_TRY(ParseCookieFile(text, std::string(v), g_get_real_time() / G_USEC_PER_SEC));
       return Ok{};
     }},
    {"auth", "USER:PASSWORD", "answer HTTP authentication (Basic, Digest) of the page's host only",
     kPage, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // The value is never shown: it holds a password.
       const size_t colon = v.find(':');
       if (colon == std::string_view::npos || colon == 0 ||
           v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
         return messages::OptionSecretWrong(Dashed(n),
                                            "USER:PASSWORD, the user not empty, on one line");
       }
       // The first colon divides the two, so a password may hold colons but a user may not:
       // "user:a:b" has the password "a:b". An empty password is accepted.
       o.page.auth = Credentials{std::string(v.substr(0, colon)), std::string(v.substr(colon + 1))};
       return Ok{};
     }},
    {"header", "'NAME: VALUE'", "a header sent with every request of the page (repeatable)",
     kEngine, kRepeatable,
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.page.headers.push_back(TOLVANE_TRY(Header(v)));
       return Ok{};
     }},
    {"user-agent", "S", "the User-Agent the engine sends and navigator.userAgent", kPage, kNone,
     SetPageText<&PageOptions::user_agent>},
    {"ignore-https-errors", "", "capture a page whose certificate does not verify", kPage, kNone,
     SetPageFlag<&PageOptions::ignore_https_errors>},
    {"allow-http-errors", "", "capture a page whose server answered 400 or above", kPage, kNone,
     SetFlag<&Options::allow_http_errors>},
    // What the page is told of its reader.
    {"locale", "LANG", "navigator.language and Accept-Language, as ko-KR (default: $LANG's)", kPage,
     kNone,
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.page.locale = TOLVANE_TRY(Locale(v));
       return Ok{};
     }},
    {"color-scheme", "light|dark", "the colour scheme the page is told the reader prefers", kEngine,
     kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.color_scheme = TOLVANE_TRY(OneOf(n, v, {"light", "dark"}));
       return Ok{};
     }},
    {"media", "screen|print", "the CSS media type the page's style sheets are applied for", kPage,
     kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.media = TOLVANE_TRY(OneOf(n, v, {"screen", "print"}));
       return Ok{};
     }},
    // What is done to the page.
    {"style", "CSS", "a style sheet added to the page before it is measured (repeatable)", kPage,
     kRepeatable,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.styles.push_back(TOLVANE_TRY(Code(n, v)));
       return Ok{};
     }},
    {"style-file", "FILE", "the style sheet of FILE, as --style (repeatable)", kPage,
     kRepeatable | kReadsFile,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // ReadOptionFile limits the size and Code then refuses an empty text or a NUL. The sheet
       // joins the same list as those of --style, so the two kinds keep the order in which they
       // were given.
       o.page.styles.push_back(TOLVANE_TRY(Code(n, TOLVANE_TRY(ReadOptionFile(n, v)))));
       return Ok{};
     }},
    {"javascript", "CODE", "run CODE in the page before it is measured (a promise is awaited)",
     kPage, kNone, SetPageCode<&PageOptions::javascript>},
    {"javascript-file", "FILE", "run the script of FILE, as --javascript", kPage, kReadsFile,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // Fills the same member as --javascript. From the member alone the two could not be told
       // apart, so CheckOptionsTogether looks at the names that were given.
       o.page.javascript = TOLVANE_TRY(Code(n, TOLVANE_TRY(ReadOptionFile(n, v))));
       return Ok{};
     }},
    {"wait-for", "EXPR", "wait until the JavaScript expression EXPR is true", kPage, kNone,
     SetPageCode<&PageOptions::wait_for>},
    {"delay", "MS", "wait MS milliseconds more, 0 to 600000", kPage, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.delay_ms = TOLVANE_TRY(WholeNumber(n, v, 0, 600000));
       return Ok{};
     }},
    {"remove", "SELECTOR", "take the matching elements out of the layout (repeatable)", kPage,
     kRepeatable, AddPageText<&PageOptions::remove>},
    {"hide", "SELECTOR", "make the matching elements invisible in place (repeatable)", kPage,
     kRepeatable, AddPageText<&PageOptions::hide>},
    {"memory-limit", "MB", "memory a page's process may use, 256 to 1048576 MB", kEngine, kNone,
     SetNumber<&Options::memory_limit_mb, 256, 1048576>},
    // The run.
    {"batch", "LIST", "capture every \"URL FILE\" or JSON line of LIST ('-': standard input)", kRun,
     kNone,
     [](Options& o, std::string_view, std::string_view v) -> Status {
       // An empty name has to be refused, because ParseCommandLine takes an empty `batch` to mean
       // that the option was not given.
       if (v.empty()) {
         return messages::OptionValueEmpty("--batch", "--batch needs a list file, or '-'");
       }
       o.batch = std::string(v);
       return Ok{};
     }},
    {"jobs", "N", "capture N pages side by side, one view each, 1 to 64 (default 1)", kRun, kNone,
     SetNumber<&Options::jobs, 1, 64>},
    {"quiet", "", "write nothing to standard error but errors", kRun, kNone,
     SetFlag<&Options::quiet>},
    {"verbose", "", "each page's times and size, and the engine's own warnings", kRun, kNone,
     SetFlag<&Options::verbose>},
    {"serve", "HOST:PORT", "answer GET /capture?url=URL&OPTION=VALUE... over HTTP (a service)",
     kRun, kNone,
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.serve = std::string(v);
       return Ok{};
     }},
    {"queue", "N", "with --serve: requests that may wait for a view, 0 to 4096 (default 16)", kRun,
     kNone, SetNumber<&Options::queue, 0, 4096>},
    {"max-timeout", "S",
     "with --serve: the largest timeout and delay a request may ask for, 1 to 86400 (default 60)",
     kRun, kNone, SetNumber<&Options::max_timeout_seconds, 1, 86400>},
    {"allow-file-urls", "", "with --serve: capture file: addresses too", kRun, kNone,
     SetFlag<&Options::allow_file_urls>},
    {"allow-unsandboxed", "", "with --serve: start even where the engine's sandbox cannot run",
     kRun, kNone, SetFlag<&Options::allow_unsandboxed>},
    {"allow-root", "", "with --serve: start as root (the engine then keeps root's privileges)",
     kRun, kNone, SetFlag<&Options::allow_root>},
    {"token-file", "FILE",
     "with --serve: requests carry 'Authorization: Bearer TOKEN', TOKEN the file's first line",
     kRun, kNone,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // Just the path is stored; the file is not opened while the options are parsed.
       o.token_file = TOLVANE_TRY(Text(n, v));
       return Ok{};
     }},
    {"allow-anonymous", "", "with --serve: listen beyond loopback without --token-file", kRun,
     kNone, SetFlag<&Options::allow_anonymous>},
    {"allow-host", "PATTERN",
     "with --serve: pages may reach these hosts (name, *.name, address or CIDR; repeatable)", kRun,
     kRepeatable,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       // Tested here only for being one line and not empty; the pattern's own form is not looked
       // at.
       o.allow_hosts.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"deny-host", "PATTERN", "with --serve: pages may not reach these hosts (repeatable)", kRun,
     kRepeatable,
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.deny_hosts.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"allow-private", "", "with --serve: pages may reach the private address ranges", kRun, kNone,
     SetFlag<&Options::allow_private>},
    {"list-devices", "", "list the devices --device knows", kRun, kNone,
     SetFlag<&Options::list_devices>},
    {"help", "", "show this help", kRun, kNone, SetFlag<&Options::help>},
    {"version", "", "show the version", kRun, kNone, SetFlag<&Options::version>},
};

// Names match exactly, with their case and without dashes. The pointer stays valid for the whole
// run, as it points into the constant table; it is null for an unknown name.
const OptionRow* FindRow(std::string_view name) {
  for (const auto& row : kOptionTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

OptionName NameOf(const OptionRow& row) {
  return {row.name, *row.value != '\0', row.scope, (row.traits & kRepeatable) != 0,
          (row.traits & kReadsFile) != 0};
}

// Applies `row` and notes that it was given.
Status Apply(Options& options, const OptionRow& row, std::string_view value) {
  // The name is noted after the value was accepted, so `given` holds no option whose value was
  // refused.
  TOLVANE_TRY(row.apply(options, row.name, value));
  options.given.insert(row.name);
  return Ok{};
}

Error UnknownOption(std::string_view shown) { return messages::UnknownOption(std::string(shown)); }

// In lower case, because FormatForFile lowers the file's extension before comparing. Each has its
// dot.
const std::pair<const char*, OutputFormat> kExtensions[] = {
    {".jpg", OutputFormat::kJpeg},  {".jpeg", OutputFormat::kJpeg}, {".jpe", OutputFormat::kJpeg},
    {".jfif", OutputFormat::kJpeg}, {".png", OutputFormat::kPng},   {".webp", OutputFormat::kWebp},
};

}  // namespace

// For options that come one by one as names and values and belong to a page. Those of the run,
// such as jobs or serve, are known but refused with a message of their own; engine options are
// accepted.
Status ApplyOption(Options& options, std::string_view name, std::string_view value) {
  const OptionRow* row = FindRow(name);
  if (row == nullptr) return UnknownOption(Dashed(name));
  if (row->scope == OptionScope::kRun) {
    return messages::RunOptionForAPage(Dashed(name));
  }
  return Apply(options, *row, value);
}

// Must be called after the last option is applied: options come in any order, so a row's function
// cannot know what will follow it.
Status CheckOptionsTogether(const Options& options) {
  const PageOptions& page = options.page;
  if (options.window &&
      (options.width || options.height || options.margin || !page.device.empty())) {
    return messages::WindowTakesNoOtherView();
  }
  // Each test counts as 0 or 1. A selector together with a clip gives 2, which is refused below
  // because the picture can be one part of the page only. The --window test comes first, so its
  // message is the one shown when both rules are broken.
  const int parts = !page.selector.empty() + page.clip.has_value() + page.viewport_only;
  if (options.window && (parts > 0 || page.omit_background)) {
    return messages::WindowTakesTheWholePage();
  }
  if (parts > 1) return messages::OnePartOfThePage();
  if (options.given.count("javascript") && options.given.count("javascript-file")) {
    return messages::OneScriptOfTheUsers();
  }
  // ParseCommandLine sets `html` for URL '-' before it calls this, so --base-url is accepted there
  // too.
  if (!options.base_url.empty() && !options.html) return messages::BaseUrlWithoutHtml();
  return Ok{};
}

// Starts from the defaults and stops at the first pair that fails. When a name comes twice the
// later value wins, except that repeatable options collect both.
Result<Options> OptionsFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Options options;
  for (const auto& [name, value] : pairs) TOLVANE_TRY(ApplyOption(options, name, value));
  TOLVANE_TRY(CheckOptionsTogether(options));
  return options;
}

std::string UsageText() {
  const std::string program = kProgram;
  std::string text = "Usage: " + program + " [options] URL FILE\n" + "       " + program +
                     " [options] --html HTML FILE\n" + "       " + program +
                     " [options] - FILE < page.html\n" + "       " + program +
                     " [options] --batch LIST\n" + "       " + program +
                     " --serve HOST:PORT [--jobs N]\n" +
                     "Saves whole web pages as pictures: JPEG (.jpg .jpeg .jpe .jfif), PNG (.png) "
                     "or WebP (.webp).\n"
                     "FILE '-' writes the picture to standard output.\n"
                     "\n";
  for (const auto& row : kOptionTable) {
    std::string left = std::string("  --") + row.name;
    if (*row.value) left += std::string(" ") + row.value;
    // Pads the left column to 28 characters, and leaves at least one space if it is longer. "
    // --quiet" has 9 and gets 19 spaces; "  --color-scheme light|dark" has 27 and gets one.
    left.resize(std::max<size_t>(left.size() + 1, 28), ' ');
    text += left + row.help + "\n";
  }
  text +=
      "\n"
      "Exit status: 0 when every page was saved, 1 when any failed, 2 for a usage error.\n";
  return text;
}

std::vector<OptionName> CommandLineOptions() {
  std::vector<OptionName> names;
  for (const auto& row : kOptionTable) names.push_back(NameOf(row));
  return names;
}

// Finds the options of the run as well, which ApplyOption would refuse; the caller can tell them
// by their scope.
std::optional<OptionName> FindOptionName(std::string_view name) {
  const OptionRow* row = FindRow(name);
  if (row == nullptr) return std::nullopt;
  return NameOf(*row);
}

// Treats the first element as an argument, so the program's name must not be in the list. One pass
// sorts the arguments into options and positional ones; what the positional ones mean is decided
// after it, because --html, --batch and --serve change how many are expected.
Result<Options> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone '-' is positional, since it names standard input or output. After "--" nothing is
    // read as an option, so a file named "-x.png" can be given.
    if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return UnknownOption(arg);
    std::string name = arg.substr(2);
    // Optional, so that --quality= with an empty value differs from --quality with none: the first
    // is an error, the second takes the next argument.
    std::optional<std::string> value;
    // The first '=' divides name and value, so --cookie=a=b gives the cookie option the value
    // "a=b".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionRow* row = FindRow(name);
    if (row == nullptr) return UnknownOption(Dashed(name));
    // The next argument is taken whatever it looks like, which lets "--batch -" work. A flag does
    // not take it: in "--quiet page.html" the second word stays positional, and a flag's value can
    // be given with '=' alone.
    if (*row->value && !value) {
      if (i + 1 >= args.size()) {
        return messages::OptionNeedsValue(Dashed(name));
      }
      value = args[++i];
    }
    TOLVANE_TRY(Apply(options, *row, value.value_or("")));
  }
  // Returned before the combination and count checks, so these three work without a page and
  // beside options that contradict each other. An unknown option or a bad value before this point
  // is still an error.
  if (options.help || options.version || options.list_devices) return options;
  // URL '-': the page's HTML comes on standard input, read before the run.
  const bool html_from_input = !positional.empty() && positional[0] == "-" && !options.html &&
                               options.batch.empty() && options.serve.empty();
  if (html_from_input) {
    // The empty text marks the page as HTML for the checks below; nothing is read from standard
    // input in this function. The name '-' tells HtmlBaseUrl to use the working folder.
    options.html = std::make_shared<const std::string>();
    options.html_file = "-";
  }
  TOLVANE_TRY(CheckOptionsTogether(options));
  // Tested before the pages are counted, because a service has none: `pages` stays empty here, as
  // it does for a batch.
  if (!options.serve.empty()) {
    if (!positional.empty() || !options.batch.empty()) {
      return messages::ServeTakesNoPages();
    }
    return options;
  }
  if (!options.batch.empty()) {
    if (!positional.empty()) return messages::BatchTakesNoPages();
    if (options.html) return messages::HtmlIsForOnePage();
    return options;
  }
  if (options.html && !html_from_input) {
    // --html FILE: the picture's file is the only argument.
    if (positional.size() != 1) {
      return messages::HtmlTakesOneFile(positional.empty() ? "expected FILE"
                                                           : "with --html: FILE only, no URL");
    }
    // An empty address takes the first place so that both forms have two entries from here on:
    // "--html a.html out.png" leaves "" and "out.png". The real address is filled in after the
    // count is checked.
    positional.insert(positional.begin(), "");
  }
  if (positional.size() != 2) {
    return positional.size() < 2 ? messages::ExpectedUrlAndFile()
                                 : messages::TooManyArguments(positional[2]);
  }
  // For HTML from standard input the first entry stays '-'.
  if (options.html && !html_from_input) positional[0] = HtmlBaseUrl(options);
  options.pages.push_back(Job{positional[0], positional[1], 0, {}, nullptr});
  // Called for its errors alone, the format itself is dropped. An extension that is not known, or
  // --lossless with a .jpg, is thus reported before a page is loaded.
  TOLVANE_TRY(FormatForJob(options, positional[1]));
  return options;
}

Result<OutputFormat> FormatForFile(const std::string& file) {
  const auto slash = file.find_last_of('/');
  const auto dot = file.find_last_of('.');
  // The dot must come after the last slash, or it belongs to a folder: "out.d/page" has no
  // extension, while "shots/a.PNG" gives ".png" once lowered. Of several dots the last one counts.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = file.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, format] : kExtensions) {
      if (extension == known) return format;
    }
  }
  return messages::UnknownExtension(file);
}

// A file's extension decides its format, and --format may only repeat it: png with "a.png" passes,
// png with "a.jpg" is an error. For '-' there is no extension, so --format decides, or JPEG
// without it.
Result<OutputFormat> FormatForJob(const Options& options, const std::string& file) {
  OutputFormat format = options.format.value_or(OutputFormat::kJpeg);
  if (file != "-") {
    format = TOLVANE_TRY(FormatForFile(file));
    if (options.format && *options.format != format) {
      return messages::FormatIsForStandardOutput(file);
    }
  }
  // Tested after the format is settled, since the extension and not an option may have made it
  // JPEG.
  if (format == OutputFormat::kJpeg && options.lossless) {
    return messages::JpegHasNoLossless();
  }
  if (format == OutputFormat::kJpeg && options.page.omit_background) {
    return messages::JpegHasNoTransparency();
  }
  return format;
}

// An explicit --scale wins over the device's, and without either a CSS pixel is one device pixel.
int EffectiveScale(const Options& options) {
  if (options.page.scale) return *options.page.scale;
  const Device* device = FindDevice(options.page.device);
  return device ? device->scale : 1;
}

// Width and height are settled apart from each other: a device with --width 500 gives a view 500
// wide at the device's own height.
int EffectiveWidth(const Options& options) {
  if (options.width) return *options.width;
  const Device* device = FindDevice(options.page.device);
  return device ? device->width : Options::kDefaultWidth;
}

int EffectiveHeight(const Options& options) {
  if (options.height) return *options.height;
  const Device* device = FindDevice(options.page.device);
  return device ? device->height : Options::kDefaultHeight;
}

// Empty when neither the option nor a device names one. SetUpPage passes that on too, so it must
// stay a valid result.
std::string EffectiveUserAgent(const PageOptions& page) {
  if (!page.user_agent.empty()) return page.user_agent;
  const Device* device = FindDevice(page.device);
  return device ? device->user_agent : "";
}

bool MobileView(const PageOptions& page) {
  const Device* device = FindDevice(page.device);
  // Being in the device list is not enough: an entry can be marked as not mobile.
  return device != nullptr && device->mobile;
}

std::string HtmlBaseUrl(const Options& options) {
  if (!options.base_url.empty()) return options.base_url;
  GCharPtr folder(g_get_current_dir());
  GCharPtr path(options.html_file == "-"
                    ? g_build_filename(folder.get(), "/", nullptr)
                    : g_canonicalize_filename(options.html_file.c_str(), folder.get()));
  GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  // The conversion gives null when the path cannot be made into an address; the page then has
  // about:blank.
  std::string text = uri ? uri.get() : "about:blank";
  // A folder's address ends in '/', so that links resolve inside it.
  if (options.html_file == "-" && text.back() != '/') text += '/';
  return text;
}

// Splits the list which Locale has checked: "ko-KR,en" gives two entries in that order. Without
// --locale the result is an empty list, not a list with one empty name.
std::vector<std::string> LocaleLanguages(const PageOptions& page) {
  std::vector<std::string> languages;
  GStrv parts = g_strsplit(page.locale.c_str(), ",", -1);
  for (int i = 0; parts[i] != nullptr; ++i) {
    if (*parts[i]) languages.emplace_back(parts[i]);
  }
  // The strings were copied into the vector, so the split parts can be freed here.
  g_strfreev(parts);
  return languages;
}

}  // namespace tolvane::cli

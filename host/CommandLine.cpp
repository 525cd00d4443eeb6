#include "host/CommandLine.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "base/GObjectPtr.h"
#include "base/PageBitmap.h"

namespace tolvane::cli {
namespace {

Error Usage(std::string line) { return MakeError(ErrorKind::kInvalidArgument, std::move(line)); }

Result<int> WholeNumber(std::string_view name, std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
    return Usage("invalid value for --" + std::string(name) + ": '" + std::string(text) +
                 "' (a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                 ")");
  }
  return value;
}

Result<bool> Flag(std::string_view name, std::string_view text) {
  for (const char* yes : {"", "1", "true", "yes"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "false", "no"}) {
    if (text == no) return false;
  }
  return Usage("--" + std::string(name) + " takes no value");
}

Result<std::string> OneOf(std::string_view name, std::string_view text,
                          std::initializer_list<const char*> allowed) {
  std::string list;
  for (const char* a : allowed) {
    if (text == a) return std::string(text);
    list += list.empty() ? a : std::string("|") + a;
  }
  return Usage("invalid value for --" + std::string(name) + ": '" + std::string(text) + "' (" +
               list + ")");
}

// Text that goes into a request or a page as it is: not empty, one line.
Result<std::string> Text(std::string_view name, std::string_view text) {
  if (text.empty()) return Usage("--" + std::string(name) + " needs a value that is not empty");
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Usage("--" + std::string(name) + " takes one line, without line breaks or NUL");
  }
  return std::string(text);
}

// A JavaScript text may span lines; only NUL cannot pass to the engine.
Result<std::string> Script(std::string_view name, std::string_view text) {
  if (text.empty()) return Usage("--" + std::string(name) + " needs a value that is not empty");
  if (text.find('\0') != std::string_view::npos) {
    return Usage("--" + std::string(name) + " cannot contain a NUL byte");
  }
  return std::string(text);
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

Result<std::pair<std::string, std::string>> Header(std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  auto bad = [&](const std::string& why) {
    return Usage("invalid value for --header: '" + std::string(text) + "' (" + why + ")");
  };
  if (colon == std::string_view::npos) return bad("'Name: value'");
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
    return bad("a header name is letters, digits and !#$%&'*+-.^_`|~");
  }
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return bad("no control characters in the value");
  }
  return std::make_pair(std::string(name), std::string(value));
}

// Setters for the option table: a whole number from `low` to `high`, or a
// flag, into the member they name.
template <auto member, int low, int high>
Status SetNumber(Options& o, std::string_view name, std::string_view value) {
  o.*member = TOLVANE_TRY(WholeNumber(name, value, low, high));
  return Ok{};
}
template <auto member>
Status SetFlag(Options& o, std::string_view name, std::string_view value) {
  o.*member = TOLVANE_TRY(Flag(name, value));
  return Ok{};
}

// One row per option: its name, the value it takes (empty for a flag), its
// line in --help, and how it changes the options.
struct OptionRow {
  const char* name;
  const char* value;
  const char* help;
  Status (*apply)(Options&, std::string_view name, std::string_view value);
};

constexpr OptionRow kOptionTable[] = {
    {"quality", "N", "JPEG quality, 1 to 100 (default 85)", SetNumber<&Options::quality, 1, 100>},
    {"timeout", "S",
     "seconds a page may take to load, and --javascript and --wait-for (default 60)",
     SetNumber<&Options::timeout_seconds, 1, 86400>},
    {"width", "W", "the layout viewport's width (default 1280)",
     SetNumber<&Options::width, 1, kMaxCairoSide>},
    {"height", "H", "the layout viewport's height, what 100vh is (default 720)",
     SetNumber<&Options::height, 1, kMaxCairoSide>},
    {"margin", "N", "pixels of the page's background added on each side (default 0)",
     SetNumber<&Options::margin, 0, 10000>},
    {"window", "",
     "measure as the window does (a fluid page at 1280 x 720; a page of fixed width in the "
     "50 x 312 view, height then width, 50-px margins)",
     SetFlag<&Options::window>},
    {"format", "jpeg|png", "the format written to standard output for FILE '-' (default jpeg)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       const std::string f = TOLVANE_TRY(OneOf(n, v, {"jpeg", "png"}));
       o.format = f == "png" ? OutputFormat::kPng : OutputFormat::kJpeg;
       return Ok{};
     }},
    {"allow-http-errors", "", "capture a page whose server answered 400 or above",
     SetFlag<&Options::allow_http_errors>},
    {"user-agent", "S", "the User-Agent the engine sends and navigator.userAgent",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.user_agent = TOLVANE_TRY(Text(n, v));
       return Ok{};
     }},
    {"header", "'NAME: VALUE'", "a header sent with every request of the page (repeatable)",
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.page.headers.push_back(TOLVANE_TRY(Header(v)));
       return Ok{};
     }},
    {"color-scheme", "light|dark", "the colour scheme the page is told the reader prefers",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.color_scheme = TOLVANE_TRY(OneOf(n, v, {"light", "dark"}));
       return Ok{};
     }},
    {"media", "screen|print", "the CSS media type the page's style sheets are applied for",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.media = TOLVANE_TRY(OneOf(n, v, {"screen", "print"}));
       return Ok{};
     }},
    {"scale", "N", "device pixels per CSS pixel, 1 to 4: a picture N times the size",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.scale = TOLVANE_TRY(WholeNumber(n, v, 1, 4));
       return Ok{};
     }},
    {"javascript", "CODE", "run CODE in the page before it is measured (a promise is awaited)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.javascript = TOLVANE_TRY(Script(n, v));
       return Ok{};
     }},
    {"wait-for", "EXPR", "wait until the JavaScript expression EXPR is true",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.wait_for = TOLVANE_TRY(Script(n, v));
       return Ok{};
     }},
    {"delay", "MS", "wait MS milliseconds more, 0 to 600000",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.delay_ms = TOLVANE_TRY(WholeNumber(n, v, 0, 600000));
       return Ok{};
     }},
    {"remove", "SELECTOR", "take the matching elements out of the layout (repeatable)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.remove.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"hide", "SELECTOR", "make the matching elements invisible in place (repeatable)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.hide.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"selector", "SELECTOR", "the picture is the first matching element's box only",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.page.selector = TOLVANE_TRY(Text(n, v));
       return Ok{};
     }},
    {"memory-limit", "MB", "memory a page's process may use, 256 to 1048576 MB",
     SetNumber<&Options::memory_limit_mb, 256, 1048576>},
};

// Options of the run as a whole: the command line's only, so neither a
// batch's pages nor a request to the service can set them.
constexpr OptionRow kRunOptionTable[] = {
    {"jobs", "N", "capture N pages side by side, one view each, 1 to 64 (default 1)",
     SetNumber<&Options::jobs, 1, 64>},
    {"serve", "HOST:PORT", "answer GET /capture?url=URL&OPTION=VALUE... over HTTP (a service)",
     [](Options& o, std::string_view, std::string_view v) -> Status {
       o.serve = std::string(v);
       return Ok{};
     }},
    {"queue", "N", "with --serve: requests that may wait for a view, 0 to 4096 (default 16)",
     SetNumber<&Options::queue, 0, 4096>},
    {"max-timeout", "S",
     "with --serve: the largest timeout and delay a request may ask for, 1 to 86400 (default 60)",
     SetNumber<&Options::max_timeout_seconds, 1, 86400>},
    {"allow-file-urls", "", "with --serve: capture file: addresses too",
     SetFlag<&Options::allow_file_urls>},
    {"allow-unsandboxed", "", "with --serve: start even where the engine's sandbox cannot run",
     SetFlag<&Options::allow_unsandboxed>},
    {"allow-root", "", "with --serve: start as root (the engine then keeps root's privileges)",
     SetFlag<&Options::allow_root>},
    {"token-file", "FILE",
     "with --serve: requests carry 'Authorization: Bearer TOKEN', TOKEN the file's first line",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.token_file = TOLVANE_TRY(Text(n, v));
       return Ok{};
     }},
    {"allow-anonymous", "", "with --serve: listen beyond loopback without --token-file",
     SetFlag<&Options::allow_anonymous>},
    {"allow-host", "PATTERN",
     "with --serve: pages may reach these hosts (name, *.name, address or CIDR; repeatable)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.allow_hosts.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"deny-host", "PATTERN", "with --serve: pages may not reach these hosts (repeatable)",
     [](Options& o, std::string_view n, std::string_view v) -> Status {
       o.deny_hosts.push_back(TOLVANE_TRY(Text(n, v)));
       return Ok{};
     }},
    {"allow-private", "", "with --serve: pages may reach the private address ranges",
     SetFlag<&Options::allow_private>},
};

const OptionRow* FindRunOption(std::string_view name) {
  for (const auto& row : kRunOptionTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const OptionRow* FindOption(std::string_view name) {
  for (const auto& row : kOptionTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Checks that need every option: ones that exclude each other.
Status CheckTogether(const Options& options) {
  if (options.window && (options.width || options.height || options.margin)) {
    return Usage(
        "--window measures in the window's own view: it takes no --width, --height or "
        "--margin");
  }
  if (options.window && !options.page.selector.empty()) {
    return Usage("--window takes the whole page: it takes no --selector");
  }
  return Ok{};
}

const std::pair<const char*, OutputFormat> kExtensions[] = {
    {".jpg", OutputFormat::kJpeg},  {".jpeg", OutputFormat::kJpeg}, {".jpe", OutputFormat::kJpeg},
    {".jfif", OutputFormat::kJpeg}, {".png", OutputFormat::kPng},
};

}  // namespace

Status ApplyOption(Options& options, std::string_view name, std::string_view value) {
  const OptionRow* row = FindOption(name);
  if (row == nullptr) return Usage("unknown option --" + std::string(name));
  return row->apply(options, name, value);
}

Result<Options> OptionsFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Options options;
  for (const auto& [name, value] : pairs) TOLVANE_TRY(ApplyOption(options, name, value));
  TOLVANE_TRY(CheckTogether(options));
  return options;
}

std::string UsageText() {
  const std::string program = kProgram;
  std::string text =
      "Usage: " + program + " [options] URL FILE\n" + "       " + program +
      " [options] --batch LIST\n" + "       " + program + " --serve HOST:PORT [--jobs N]\n" +
      "Saves whole web pages as pictures: JPEG (.jpg .jpeg .jpe .jfif) or PNG (.png).\n"
      "FILE '-' writes the picture to standard output.\n"
      "\n";
  auto add = [&text](const OptionRow& row) {
    std::string left = std::string("  --") + row.name;
    if (*row.value) left += std::string(" ") + row.value;
    left.resize(std::max<size_t>(left.size() + 1, 28), ' ');
    text += left + row.help + "\n";
  };
  for (const auto& row : kOptionTable) add(row);
  for (const auto& row : kRunOptionTable) add(row);
  text +=
      "  --batch LIST              capture every \"URL FILE\" line of LIST ('-': standard input)\n"
      "  --help                    show this help\n"
      "  --version                 show the version\n"
      "\n"
      "Exit status: 0 when every page was saved, 1 when any failed, 2 for a usage error.\n";
  return text;
}

std::vector<OptionName> CommandLineOptions() {
  std::vector<OptionName> names;
  for (const auto& row : kOptionTable) names.push_back({row.name, *row.value != '\0'});
  for (const auto& row : kRunOptionTable) names.push_back({row.name, *row.value != '\0'});
  for (const OptionName& own :
       {OptionName{"batch", true}, OptionName{"help", false}, OptionName{"version", false}}) {
    names.push_back(own);
  }
  return names;
}

Result<Options> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return Usage("unknown option " + arg);
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "batch") {
      if (!value && i + 1 >= args.size()) return Usage("option --batch needs a value");
      options.batch = value ? *value : args[++i];
      if (options.batch.empty()) return Usage("--batch needs a list file, or '-'");
      continue;
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) row = FindRunOption(name);
    if (row == nullptr) return Usage("unknown option --" + name);
    if (*row->value && !value) {
      if (i + 1 >= args.size()) return Usage("option --" + name + " needs a value");
      value = args[++i];
    }
    TOLVANE_TRY(row->apply(options, name, value.value_or("")));
  }
  if (options.help || options.version) return options;
  TOLVANE_TRY(CheckTogether(options));
  if (!options.serve.empty()) {
    if (!positional.empty() || !options.batch.empty()) {
      return Usage("--serve takes no URL, FILE or --batch");
    }
    return options;
  }
  if (!options.batch.empty()) {
    if (!positional.empty()) return Usage("--batch takes no URL or FILE arguments");
    return options;
  }
  if (positional.size() != 2) {
    return Usage(positional.size() < 2 ? "expected URL and FILE" : "too many arguments");
  }
  options.pages.push_back(Job{positional[0], positional[1], 0, {}});
  TOLVANE_TRY(FormatForJob(options, positional[1]));
  return options;
}

Result<OutputFormat> FormatForFile(const std::string& file) {
  const auto slash = file.find_last_of('/');
  const auto dot = file.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = file.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, format] : kExtensions) {
      if (extension == known) return format;
    }
  }
  return Usage("'" + file +
               "' does not end in a known extension: .jpg, .jpeg, .jpe, .jfif (JPEG) "
               "or .png (PNG)");
}

Result<OutputFormat> FormatForJob(const Options& options, const std::string& file) {
  if (file == "-") return options.format.value_or(OutputFormat::kJpeg);
  const OutputFormat format = TOLVANE_TRY(FormatForFile(file));
  if (options.format && *options.format != format) {
    return Usage("--format is for FILE '-'; '" + file + "' is written as its extension says");
  }
  return format;
}

}  // namespace tolvane::cli

/*
 * Turns the arguments of the command into Options and the text of a list into jobs.
 * ParseCommandLine first sorts the arguments into options and positional ones, then checks which
 * of them may stand together: help or version, the service, a list, or one URL with its FILE. The
 * first error ends the parsing with one line in `error`. ParseBatch does not fail as a whole: a
 * line without a file name still becomes a job, with its line number.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <sstream>

namespace tolvane::cli {
namespace {

// The whole text must be the number: "85x" stops before the end, while "", " 85" and "+85" are no
// number to from_chars. A value too large for an int sets `ec`, so it is refused and not wrapped.
std::optional<int> ParseInt(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// The defaults named here (85, 60, 1 and 16) repeat those of Options, and the quality range
// repeats the check in ParseCommandLine; they must be changed together.
std::string UsageText() {
  return "Usage: tolvane-capture [options] URL FILE\n"
         "       tolvane-capture [options] --batch LIST\n"
         "Saves whole web pages as baseline JPEG pictures.\n"
         "\n"
         "  --quality N      JPEG quality, 1 to 100 (default 85)\n"
         "  --timeout S      seconds a page may take to load (default 60)\n"
         "  --width W        lay the page out W pixels wide before measuring it\n"
         "                   (default: measure it as the window does, in a view 50 wide)\n"
         "  --batch LIST     capture every \"URL FILE\" line of LIST ('-': standard input)\n"
         "  --jobs N         capture N pages side by side (default 1)\n"
         "  --serve HOST:PORT  answer GET /capture?url=URL&OPTION=VALUE... over HTTP\n"
         "  --queue N        with --serve: requests that may wait (default 16)\n"
         "  --allow-file-urls  with --serve: capture file: addresses too\n"
         "  --allow-unsandboxed  with --serve: start without the engine's sandbox\n"
         "  --help           show this help\n"
         "  --version        show the version\n"
         "\n"
         "FILE gets \".jpg\" appended unless it ends in .jpg (any case).\n"
         "Exit status: 0 when every page was saved, 1 when any failed, 2 for a usage error.\n";
}

// An option given twice keeps its last value: "--quality 70 --quality 90" gives 90.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" is an argument and not an option. After "--" everything is, so a FILE may start
    // with a dash.
    if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string value;
    bool has_inline_value = false;
    // Splits at the first '=' only, so "--batch=a=b" names the list "a=b". `arg` is cut to the
    // bare name, which the comparisons and messages below rely on.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline_value = true;
    }
    auto take_value = [&]() -> std::optional<std::string> {
      // The flag, not an empty `value`, tells "--quality=" from "--quality": the first has an
      // empty value, which ParseInt refuses, and the second takes the next argument.
      if (has_inline_value) return value;
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return std::nullopt;
      }
      // Moves the loop's own index on, so the value is not parsed again as an argument. It is
      // taken as it stands, even with a leading dash, which is what makes "--batch -" work.
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--quality" || arg == "--timeout" || arg == "--width") {
      auto v = take_value();
      if (!v) return std::nullopt;
      // The upper limit is also printed in the message: "--width 40000" is refused with "from 1 to
      // 32717".
      const int high = arg == "--quality" ? 100 : (arg == "--timeout" ? 86400 : 32767 - 50);
      auto n = ParseInt(*v, 1, high);
      if (!n) {
        error = "invalid value for " + arg + ": '" + *v + "' (a whole number from 1 to " +
                std::to_string(high) + ")";
        return std::nullopt;
      }
      (arg == "--quality" ? options.quality
                          : (arg == "--timeout" ? options.timeout_seconds : options.width)) = *n;
    } else if (arg == "--jobs" || arg == "--queue") {
      auto v = take_value();
      if (!v) return std::nullopt;
      // A queue of 0 is allowed, while at least one page must be captured at a time.
      auto n = ParseInt(*v, arg == "--jobs" ? 1 : 0, 64);
      if (!n) {
        error = "invalid value for " + arg + ": '" + *v + "' (a whole number up to 64)";
        return std::nullopt;
      }
      (arg == "--jobs" ? options.parallel : options.queue) = *n;
    } else if (arg == "--serve") {
      auto v = take_value();
      if (!v) return std::nullopt;
      options.serve = *v;
    } else if (arg == "--allow-file-urls" || arg == "--allow-unsandboxed") {
      (arg == "--allow-file-urls" ? options.allow_file_urls : options.allow_unsandboxed) = true;
    } else if (arg == "--batch") {
      auto v = take_value();
      if (!v) return std::nullopt;
      options.batch = *v;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  // Comes before the checks on URL and FILE, so "--help" alone is enough. A bad option anywhere in
  // the line has already failed by now.
  if (options.help || options.version) return options;
  // Tested before the list, so that --serve together with --batch is refused and neither silently
  // wins.
  if (!options.serve.empty()) {
    if (!positional.empty() || !options.batch.empty()) {
      error = "--serve takes no URL, FILE or --batch";
      return std::nullopt;
    }
    return options;
  }
  if (!options.batch.empty()) {
    if (!positional.empty()) {
      error = "--batch takes no URL or FILE arguments";
      return std::nullopt;
    }
    return options;
  }
  if (positional.size() != 2) {
    error = positional.size() < 2 ? "expected URL and FILE" : "too many arguments";
    return std::nullopt;
  }
  options.jobs.push_back(Job{positional[0], positional[1], 0});
  return options;
}

std::vector<Job> ParseBatch(const std::string& text) {
  std::vector<Job> jobs;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const auto gap = trimmed.find_first_of(" \t");
    if (gap == std::string::npos) {
      jobs.push_back(Job{trimmed, "", number});
      continue;
    }
    // The file name is the rest of the line, so it may contain spaces.
    jobs.push_back(Job{trimmed.substr(0, gap), Trim(trimmed.substr(gap)), number});
  }
  return jobs;
}

}  // namespace tolvane::cli

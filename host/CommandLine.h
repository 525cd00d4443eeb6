#pragma once
// The command line of tolvane-capture: what to capture and how.
//
// Every option is one row of a table (CommandLine.cpp) and is applied from a
// (name, value) pair, so a caller that gets options another way (query
// parameters of the same names) builds the same Options with OptionsFromPairs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "capture/PageCapture.h"
#include "codec/JpegEncoder.h"
#include "codec/PictureFormat.h"

namespace tolvane::cli {

// The command's name, as its messages begin and its usage shows it.
inline constexpr const char* kProgram = "tolvane-capture";

// The format a page is written in (codec/PictureFormat.h).
using OutputFormat = PictureFormat;

struct Job {
  std::string url;
  std::string file;            // "-": standard output
  int line = 0;                // in the batch list; 0 for a job from the command line
  std::optional<Error> error;  // set when the list's line cannot be a job; it fails alone
};

// What is done to each page once it has loaded, in this order.
struct PageOptions {
  std::string user_agent;                                    // empty: the engine's own
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string color_scheme;                                  // "", "light" or "dark"
  std::string media;                                         // "", "screen" or "print"
  int scale = 1;                                             // device pixels per CSS pixel
  std::string javascript;
  std::string wait_for;
  int delay_ms = 0;
  std::vector<std::string> remove;
  std::vector<std::string> hide;
  std::string selector;
};

struct Options {
  int quality = kDefaultQuality;
  int timeout_seconds = 60;
  // The layout viewport and the margin; unset means the default (1280 x 720,
  // no margin), or the window's own with --window.
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> margin;
  bool window = false;
  bool allow_http_errors = false;
  std::optional<OutputFormat> format;  // for "-"; a FILE's extension decides otherwise
  int memory_limit_mb = 0;             // 0: the engine's default limit
  PageOptions page;
  std::string batch;       // list file, "-" for standard input; empty for one page
  std::vector<Job> pages;  // the one page given as URL FILE
  // Options of the run, not of a page (the command line's only): pages
  // captured side by side, and the capture service (service/CaptureService.h).
  int jobs = 1;                  // pages (or requests) captured side by side
  std::string serve;             // HOST:PORT
  int queue = 16;                // requests that may wait for a view
  int max_timeout_seconds = 60;  // the largest timeout and delay a request may ask for
  bool allow_file_urls = false;
  bool allow_unsandboxed = false;
  bool allow_root = false;
  // Who may ask the service, and what its pages may reach
  // (service/AccessToken.h, service/HostPolicy.h).
  std::string token_file;                // the bearer token's file; empty: none
  bool allow_anonymous = false;          // listen beyond loopback without a token
  std::vector<std::string> allow_hosts;  // names, *.names, addresses, CIDR ranges
  std::vector<std::string> deny_hosts;
  bool allow_private = false;  // the private ranges (10/8, 172.16/12, 192.168/16, ...)
  bool help = false;
  bool version = false;

  // A reader's view, which the window's rule lays fluid pages out in too.
  static constexpr int kDefaultWidth = kReaderViewWidth;
  static constexpr int kDefaultHeight = kReaderViewHeight;
};

// Applies one option by its name without the dashes ("width", "header") and
// its value; a flag takes "", "1", "true", "yes" or "0", "false", "no".
// Fails with one line naming the option and what it takes.
Status ApplyOption(Options& options, std::string_view name, std::string_view value);

// Options from (name, value) pairs, as ApplyOption takes them, checked as a
// whole (options that exclude each other); for callers other than argv.
Result<Options> OptionsFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Parses argv (without the program's name).
Result<Options> ParseCommandLine(const std::vector<std::string>& args);

// The format FILE's extension names, or a line naming the known extensions.
Result<OutputFormat> FormatForFile(const std::string& file);

// The format a job's picture is written in: the extension, or --format for "-".
Result<OutputFormat> FormatForJob(const Options& options, const std::string& file);

std::string UsageText();

// One option of the command line: its name without the dashes, and whether
// it takes a value.
struct OptionName {
  std::string name;
  bool takes_value;
};
// Every option the command line takes, in --help's order: what the README,
// the manual page and the bash completion must each name.
std::vector<OptionName> CommandLineOptions();

}  // namespace tolvane::cli

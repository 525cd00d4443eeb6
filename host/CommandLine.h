#pragma once
// The command line of tolvane-capture: what to capture and how.
//
// Every option is one row of a table (CommandLine.cpp) and is applied from a
// (name, value) pair, so a caller that gets options another way (query
// parameters of the same names, a batch list's JSON lines) builds the same
// Options with OptionsFromPairs or ApplyOption.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "capture/PageCapture.h"
#include "codec/JpegEncoder.h"
#include "codec/PictureFormat.h"
#include "web_view/Cookie.h"

namespace tolvane::cli {

// The command's name, as its messages begin and its usage shows it.
inline constexpr const char* kProgram = "tolvane-capture";

// The format a page is written in (codec/PictureFormat.h).
using OutputFormat = PictureFormat;

struct Options;

struct Job {
  std::string url;
  std::string file;            // "-": standard output
  int line = 0;                // in the batch list; 0 for a job from the command line
  std::optional<Error> error;  // set when the list's line cannot be a job; it fails alone
  // The line's own options (a JSON line); none: the run's.
  std::shared_ptr<const Options> options;
};

// A rectangle of the page in CSS pixels from its top left corner.
struct Clip {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Clip&) const = default;
};

struct Credentials {
  std::string user;
  std::string password;
  bool operator==(const Credentials&) const = default;
};

// What is done to each page, before its load and once it has loaded.
struct PageOptions {
  std::string user_agent;                                    // empty: the device's, or the engine's
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string color_scheme;                                  // "", "light" or "dark"
  std::string media;                                         // "", "screen" or "print"
  std::optional<int> scale;          // device pixels per CSS pixel; unset: the device's, or 1
  std::string device;                // a name of host/Devices.h; empty: none
  std::string locale;                // "ko-KR", or a list "ko-KR,en"; empty: the environment's
  std::vector<std::string> cookies;  // --cookie lines, as given
  std::vector<Cookie> cookie_file;   // from --cookies
  std::optional<Credentials> auth;
  bool ignore_https_errors = false;
  std::vector<std::string> styles;  // --style and --style-file sheets, in order
  std::string javascript;           // --javascript, or the text of --javascript-file
  std::string wait_for;
  int delay_ms = 0;
  std::vector<std::string> remove;
  std::vector<std::string> hide;
  std::string selector;
  std::optional<Clip> clip;
  bool viewport_only = false;
  bool omit_background = false;
};

// Which callers may set an option.
enum class OptionScope {
  kPage,    // each page's own: the command line, a batch list's line, a request
  kEngine,  // the same for every page of a run, as the engine holds it for all views
  kRun,     // the run's: the command line's only
};

struct Options {
  int quality = kDefaultQuality;
  bool lossless = false;  // WebP without loss
  int timeout_seconds = 60;
  // The layout viewport and the margin; unset means the device's, or the
  // default (1280 x 720, no margin), or the window's own with --window.
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> margin;
  bool window = false;
  bool allow_http_errors = false;
  std::optional<OutputFormat> format;  // for "-"; a FILE's extension decides otherwise
  int memory_limit_mb = 0;             // 0: the engine's default limit
  PageOptions page;
  // A page given as HTML instead of an address (--html FILE, or URL "-"):
  // the HTML itself, where it came from, and the address its relative links
  // are resolved against.
  std::shared_ptr<const std::string> html;
  std::string html_file;  // "-": standard input
  std::string base_url;
  std::string batch;       // list file, "-" for standard input; empty for one page
  std::vector<Job> pages;  // the one page given as URL FILE
  // Options of the run, not of a page (the command line's only): pages
  // captured side by side, what is reported, and the capture service
  // (service/CaptureService.h).
  int jobs = 1;  // pages (or requests) captured side by side
  bool quiet = false;
  bool verbose = false;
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
  bool list_devices = false;
  bool help = false;
  bool version = false;
  // The names of the options given (without the dashes), for the checks
  // that depend on what was asked for rather than on the values.
  std::set<std::string> given;

  // A reader's view, which the window's rule lays fluid pages out in too.
  static constexpr int kDefaultWidth = kReaderViewWidth;
  static constexpr int kDefaultHeight = kReaderViewHeight;
};

// Applies one page or engine option by its name without the dashes
// ("width", "header") and its value; a flag takes "", "1", "true", "yes" or
// "0", "false", "no". Fails with one line naming the option and what it
// takes; an option of the run's (--jobs) is refused as one.
Status ApplyOption(Options& options, std::string_view name, std::string_view value);

// The checks that need every option (options that exclude each other),
// once all are applied; for callers that apply options one by one.
Status CheckOptionsTogether(const Options& options);

// Options from (name, value) pairs, as ApplyOption takes them, checked as a
// whole; for callers other than argv.
Result<Options> OptionsFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Parses argv (without the program's name).
Result<Options> ParseCommandLine(const std::vector<std::string>& args);

// The format FILE's extension names, or a line naming the known extensions.
Result<OutputFormat> FormatForFile(const std::string& file);

// The format a job's picture is written in: the extension, or --format for
// "-"; fails when the options ask for what the format cannot hold
// (--lossless JPEG, --omit-background JPEG).
Result<OutputFormat> FormatForJob(const Options& options, const std::string& file);

// The values a page gets from its options, its device's, or the defaults.
int EffectiveScale(const Options& options);
int EffectiveWidth(const Options& options);
int EffectiveHeight(const Options& options);
std::string EffectiveUserAgent(const PageOptions& page);
// True for a phone's or tablet's view (a mobile device): touch events, and
// the page's meta viewport decides its layout width.
bool MobileView(const PageOptions& page);
// The languages a page is told the reader reads, best first: --locale's,
// or none (the environment's then).
std::vector<std::string> LocaleLanguages(const PageOptions& page);

// The address the HTML of --html or URL '-' is loaded at: --base-url, or
// the HTML file's own (file:), or the current folder's for standard input,
// so that its relative links find the files beside it.
std::string HtmlBaseUrl(const Options& options);

std::string UsageText();

// One option of the command line: its name without the dashes, whether it
// takes a value, who may set it, whether it may be given more than once, and
// whether its value names a file of this computer that is read.
struct OptionName {
  std::string name;
  bool takes_value;
  OptionScope scope;
  bool repeatable;
  bool reads_file;
};
// Every option the command line takes, in --help's order: what the README,
// the manual page and the bash completion must each name.
std::vector<OptionName> CommandLineOptions();
// The option `name` names, if any.
std::optional<OptionName> FindOptionName(std::string_view name);

}  // namespace tolvane::cli

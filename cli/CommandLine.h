#pragma once
// The command line of tolvane-capture: what to capture and how.

#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {

struct Job {
  std::string url;
  std::string file;
  int line = 0;  // in the batch list; 0 for a job from the command line
};

struct Options {
  int quality = 85;
  int timeout_seconds = 60;
  int width = 0;              // 0: measure in the view as the window does
  std::string batch;          // list file, "-" for standard input; empty for one page
  std::vector<Job> jobs;      // the one page given as URL FILE
  // Pages captured side by side (--jobs N), and the capture service
  // (cli/CaptureService.h): where it listens, how many requests wait.
  int parallel = 1;
  std::string serve;
  int queue = 16;
  bool allow_file_urls = false;
  bool allow_unsandboxed = false;
  bool help = false;
  bool version = false;
};

// Parses argv; on a usage error returns nothing and sets `error` to one line.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// Reads "URL FILE" lines; blank lines and lines starting with '#' are skipped.
// A line without a file name becomes a job with an empty file, reported as a
// failure of that line.
std::vector<Job> ParseBatch(const std::string& text);

std::string UsageText();

}  // namespace tolvane::cli

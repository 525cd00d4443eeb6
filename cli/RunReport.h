#pragma once
// What tolvane-capture tells the user on standard error as a run goes: one
// line for each page that failed, a line for each picture saved where the
// user asked to see it (a single page on a terminal, --verbose, a page whose
// certificate was not verified), a progress line on a terminal during a
// batch, and a summary at the end of a batch. --quiet keeps all but the
// failures back.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/Stopwatch.h"
#include "capture/PageCapture.h"
#include "host/BackgroundWriter.h"
#include "host/CommandLine.h"

namespace tolvane::cli {

struct ReportSettings {
  bool terminal = false;  // standard error is a terminal
  bool batch = false;
  bool quiet = false;
  bool verbose = false;
};

struct Tally {
  size_t saved = 0;
  size_t failed = 0;
};

// A one-line progress bar on a terminal during a batch: pages done of all
// (when the list's length is known), failed, pages a second, the page under
// way. It always fits the terminal's width, so it overwrites itself instead
// of leaving a trail of wrapped lines.
class ProgressLine {
 public:
  ProgressLine(std::optional<size_t> total, const ReportSettings& settings);
  ~ProgressLine() { Clear(); }

  void Show(const Tally& tally, double seconds, const std::string& page);
  // Clears the bar so another line starts at the left edge.
  void Clear();

 private:
  std::optional<size_t> total_;
  bool shown_;
  bool dirty_ = false;
};

// A page that has started and not ended: its line of the batch list (0 and
// no text for the command line's one page), and whether it is captured again
// after the engine's launcher failed (cli/RunAgain.h).
struct PageInHand {
  int line = 0;
  std::string text;
  bool again = false;
};

class RunReport {
 public:
  RunReport(BackgroundWriter& writer, std::optional<size_t> total, const ReportSettings& settings);

  // Goes on from the runs before this one in the same process: their tally
  // and the time the first started, for the progress bar and the summary.
  void GoOnFrom(const Tally& before, Clock::time_point started);

  // Notes a new page, captured with `options`; returns its index.
  size_t Add(const Job& job, const Options& options, PageInHand in_hand = {});
  // The page's picture is drawn and queued, with how its capture went.
  void Captured(size_t index, const CaptureReport& capture);
  // The page failed; the line names its address (or its HTML file).
  void Failed(size_t index, const Error& reason);
  // Reports the pictures the writer has finished since the last call; a
  // picture that could not be written is named by its file.
  void TakeWritten();
  // The summary line of a batch (none with --quiet).
  void Summary();

  const Tally& tally() const { return tally_; }
  size_t pages() const { return pages_.size(); }
  Clock::time_point started() const { return start_; }
  // The pages in hand, by index, and how many have ended in this process.
  const std::map<size_t, PageInHand>& in_hand() const { return in_hand_; }
  size_t ended() const { return ended_; }
  void ClearProgress() { progress_.Clear(); }

 private:
  struct Page {
    std::string label;  // the address or the HTML file, as messages show it
    CaptureReport capture;
  };
  void ShowProgress(const std::string& page);
  void Ended(size_t index);

  BackgroundWriter& writer_;
  ReportSettings settings_;
  ProgressLine progress_;
  Clock::time_point start_ = Clock::now();
  std::vector<Page> pages_;  // by page index, for the lines reported late
  std::map<size_t, PageInHand> in_hand_;
  size_t ended_ = 0;
  Tally tally_;
};

}  // namespace tolvane::cli

/*
 * Turns the events of a run into lines on standard error and keeps the tally behind them. Add
 * gives a page its index; the page then ends either in Failed or, after Captured, in TakeWritten
 * once the writer has finished its picture. The writer's job numbers are used as those same
 * indices, so a picture has to be queued under the index Add returned. A line of text needs the
 * progress line cleared before it, and the line is drawn again afterwards from the tally and the
 * start time.
 */
#include "cli/RunReport.h"

#include <glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/ForeignOutput.h"
#include "base/GObjectPtr.h"
#include "cli/Messages.h"
#include "web_view/AddressText.h"

namespace tolvane::cli {
namespace {

// The terminal's width in columns, or 80 when it does not say.
int TerminalColumns() {
  winsize size{};
  // An answer of zero columns counts as no answer: Show would take one off and FitColumns would
  // then cut the whole line away.
  if (ioctl(UserErrorFd(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// `text` cut to at most `columns` characters (UTF-8 aware).
std::string FitColumns(const std::string& text, int columns) {
  // A negative count would turn into a huge size_t in the substr below and cut nothing.
  if (columns <= 0) return {};
  // The GLib calls below need valid UTF-8, so other text is cut by bytes.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    return text.substr(0, static_cast<size_t>(columns));
  }
  if (g_utf8_strlen(text.c_str(), -1) <= columns) return text;
  GCharPtr head(g_utf8_substring(text.c_str(), 0, columns));
  return head.get();
}

std::string Seconds(std::chrono::microseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(time.count()) / 1e6);
  return text;
}

// No time may have passed when the first progress line is drawn; the rate is then 0 instead of a
// division by zero.
double Rate(size_t pages, double seconds) { return seconds > 0 ? pages / seconds : 0; }

}  // namespace

// Decided once for the whole run. When the line is not shown, Show returns at once and dirty_
// stays false, so Clear writes nothing either.
ProgressLine::ProgressLine(std::optional<size_t> total, const ReportSettings& settings)
    : total_(total), shown_(settings.batch && settings.terminal && !settings.quiet) {}

void ProgressLine::Show(const Tally& tally, double seconds, const std::string& page) {
  if (!shown_) return;
  const int columns = TerminalColumns() - 1;  // the last column would wrap
  // A quarter of the width, from 4 to 24 cells: a terminal of 80 columns leaves 79 and gives a bar
  // of 19.
  const int bar = std::clamp(columns / 4, 4, 24);
  const size_t done = tally.saved + tally.failed;
  std::string line;
  if (total_ && *total_ > 0) {
    // Multiplies before it divides, so the fraction is not lost: 5 of 10 pages fill 19 * 5 / 10 =
    // 9 cells. Capping `done` at the total keeps `bar - filled` from going below zero.
    const int filled = static_cast<int>(bar * std::min(done, *total_) / *total_);
    line = "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " +
           std::to_string(done) + "/" + std::to_string(*total_);
  } else {
    line = "[" + std::to_string(done) + " done]";
  }
  char counts[64];
  std::snprintf(counts, sizeof counts, " %zu failed %.1f/s", tally.failed, Rate(done, seconds));
  line += counts;
  if (!page.empty()) line += " " + page;
  // The escape after the text erases what a longer line before it left to the right.
  std::fprintf(stderr, "\r%s\033[K", FitColumns(line, columns).c_str());
  std::fflush(stderr);
  dirty_ = true;
}

void ProgressLine::Clear() {
  if (!dirty_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  dirty_ = false;
}

RunReport::RunReport(BackgroundWriter& writer, std::optional<size_t> total,
                     const ReportSettings& settings)
    : writer_(writer), settings_(settings), progress_(total, settings) {
  // Drawn in the body because ShowProgress reads start_ and tally_, which are initialised after
  // progress_.
  ShowProgress("");
}

void RunReport::GoOnFrom(const Tally& before, Clock::time_point started) {
  tally_ = before;
  start_ = started;
  ShowProgress("");
}

size_t RunReport::Add(const Job& job, const Options& options, PageInHand in_hand) {
  std::string label = AddressForMessage(job.url);
  if (options.html) label = options.html_file;
  // Comes last so that "-" wins over both labels above, whether it stands for the URL or the HTML
  // file.
  if (job.url == "-" || options.html_file == "-") label = "standard input";
  pages_.push_back(Page{label, {}});
  in_hand_[pages_.size() - 1] = std::move(in_hand);
  ShowProgress(pages_.back().label);
  return pages_.size() - 1;
}

void RunReport::Ended(size_t index) {
  // Only the in-hand entry goes. The page stays in pages_, so the indices given out earlier remain
  // valid.
  in_hand_.erase(index);
  ++ended_;
}

// Counts nothing yet: the page stays in hand until TakeWritten learns whether its picture was
// written.
void RunReport::Captured(size_t index, const CaptureReport& capture) {
  pages_[index].capture = capture;
}

void RunReport::Failed(size_t index, const Error& reason) {
  ++tally_.failed;
  Ended(index);
  progress_.Clear();
  const std::string& label = pages_[index].label;
  // A list's line that is no page names its line itself.
  std::cerr << kProgram << ": " << (label.empty() ? "" : label + ": ") << reason.Describe() << "\n";
  ShowProgress("");
}

void RunReport::TakeWritten() {
  for (const auto& outcome : writer_.TakeFinished()) {
    const Page& page = pages_[static_cast<size_t>(outcome.job)];
    Ended(static_cast<size_t>(outcome.job));
    if (outcome.error) {
      // What went wrong is the file's: it names the file.
      ++tally_.failed;
      progress_.Clear();
      std::cerr << kProgram << ": "
                << (outcome.file == "-" ? std::string("standard output") : outcome.file) << ": "
                << outcome.error->Describe() << "\n";
      continue;
    }
    ++tally_.saved;
    const std::string& problems = page.capture.certificate_problems;
    const bool asked = (settings_.terminal && !settings_.batch) || settings_.verbose;
    // Certificate problems bring out the line even when nobody asked for it, but --quiet holds it
    // back too. A batch page without problems and without --verbose is just counted.
    if (settings_.quiet || (!asked && problems.empty())) continue;
    progress_.Clear();
    std::string line = (outcome.file == "-" ? "standard output" : outcome.file) + ": " +
                       std::to_string(outcome.width) + " x " + std::to_string(outcome.height) +
                       " pixels, " + std::to_string(outcome.bytes) + " bytes";
    if (settings_.verbose) {
      const StageTimes& times = page.capture.times;
      line += ", load " + Seconds(times.load) + ", measure " + Seconds(times.measure) + ", draw " +
              Seconds(times.draw) + ", encode and write " + Seconds(outcome.elapsed) + ": " +
              page.label;
    }
    if (!problems.empty()) {
      line += messages::CertificateNotVerifiedNote(problems);
    }
    std::cerr << line << "\n";
  }
  ShowProgress("");
}

void RunReport::Summary() {
  // Comes before the early return, so the progress line is removed even when no summary follows.
  progress_.Clear();
  // An empty list (/dev/null) had nothing to do, and says nothing.
  if (!settings_.batch || settings_.quiet || tally_.saved + tally_.failed == 0) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  char line[160];
  // 9 saved and 1 failed in 4 seconds end in "4.0 s, 2.5 pages/s": failed pages count towards the
  // rate.
  std::snprintf(line, sizeof line, "%zu saved, %zu failed, %.1f s, %.1f pages/s", tally_.saved,
                tally_.failed, seconds, Rate(tally_.saved + tally_.failed, seconds));
  std::cerr << line << "\n";
}

void RunReport::ShowProgress(const std::string& page) {
  progress_.Show(tally_, std::chrono::duration<double>(Clock::now() - start_).count(), page);
}

}  // namespace tolvane::cli

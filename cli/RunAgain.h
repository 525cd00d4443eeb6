#pragma once
// A command's run started again in its own process, for the pages it had in
// hand, when the web engine's process launcher has failed.
//
// The launcher ends the program with a fatal log when a page process dies
// before it has said it runs (seen 1 in 112 cold starts side by side, and
// always when the sandbox cannot reach the display). Nothing can go on
// inside a process after that: the log comes from inside the engine's own
// call, the engine's state for that process is half made, and the log ends
// the program once it returns. The program is executed again instead, in
// the same process (the same arguments, the same standard descriptors and
// process id, so whatever waits for the command sees one command), with
// what the run before had done handed over: its tally, the pages it had in
// hand, and where it stood in its batch list.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/BatchList.h"

namespace tolvane::cli {

struct RunAgain {
  // A page the run before had in hand: its line of the batch list (0 and no
  // text for the command line's one page).
  struct Page {
    int line = 0;
    std::string text;
  };
  size_t saved = 0;
  size_t failed = 0;
  // When the first run started, on the steady clock (the same across exec).
  std::chrono::steady_clock::time_point started;
  std::optional<size_t> total;  // pages of the batch, when counted ahead
  std::vector<Page> pages;      // to capture again, each for the last time
  std::string html;             // the one page's HTML, when it came on standard input
  // The batch list: its descriptor (-1 once read to its end) and where its
  // splitting stood.
  int list_fd = -1;
  BatchLines::Position position;
};

// Executes this program again in this process with `argv` and `environment`
// (the program's own, as it started), handing `run` over; `error_fd` is
// the user's standard error. Returns only when that could not be done.
void StartAgain(char** argv, char** environment, const RunAgain& run, int error_fd);

// What the run before this one handed over, once (the hand-over is then
// closed and out of the environment), or nothing when this is the first.
std::optional<RunAgain> TakeRunBefore();

}  // namespace tolvane::cli

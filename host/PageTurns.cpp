/*
 * Lets turns end in any order but come due in sequence, holding early ones until the gap closes.
 */
#include "host/PageTurns.h"

#include <chrono>

namespace tolvane::cli {

Status PageTurns::WaitFor(int turn, const CancelToken& cancel) const {
  while (!Due(turn)) {
    if (WaitUntil([this, turn] { return Due(turn); }, std::chrono::hours(1), &cancel) ==
        WaitOutcome::kCancelled) {
      return CancelledError();
    }
  }
  return Ok{};
}

void PageTurns::Pass(int turn) {
  // A turn passed twice must not re-enter the set: as its smallest entry it would block the loop
  // below for good.
  if (turn < current_) return;
  passed_.insert(turn);
  // Passing 1 first leaves current_ at 0; passing 0 then moves it to 2.
  while (!passed_.empty() && *passed_.begin() == current_) {
    passed_.erase(passed_.begin());
    ++current_;
  }
}

}  // namespace tolvane::cli

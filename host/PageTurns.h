#pragma once
// Turns for the pages of a batch that load and are measured side by side but
// are drawn and reported one at a time, in the order they started: a page
// loads, runs its page options and is measured on a view of its own while
// the page before it is drawn on another, then waits for its turn, so its
// picture is written and its lines are printed after that page's.

#include <set>

#include "base/MainLoopWait.h"
#include "base/Result.h"

namespace tolvane::cli {

class PageTurns {
 public:
  // The next page's turn, in the order pages start.
  int Take() { return taken_++; }

  // True once every turn before `turn` has passed.
  bool Due(int turn) const { return turn <= current_; }

  // Waits (running the other pages meanwhile) until `turn` is due; fails
  // only when `cancel` is cancelled first.
  Status WaitFor(int turn, const CancelToken& cancel) const;

  // `turn` is over: the turns after it may go, once those before it have.
  void Pass(int turn);

 private:
  int taken_ = 0;
  int current_ = 0;       // the earliest turn not passed
  std::set<int> passed_;  // turns passed early, after `current_`
};

// A page's turn, passed when this goes, whatever happened to the page.
class PageTurn {
 public:
  // `turns` null: the page takes no turns (pages captured side by side).
  PageTurn(PageTurns* turns, int turn) : turns_(turns), turn_(turn) {}
  ~PageTurn() {
    if (turns_) turns_->Pass(turn_);
  }
  PageTurn(const PageTurn&) = delete;
  PageTurn& operator=(const PageTurn&) = delete;

  // Waits until this page's turn is due; at once without turns.
  Status Wait(const CancelToken& cancel) const {
    return turns_ ? turns_->WaitFor(turn_, cancel) : Status(Ok{});
  }

 private:
  PageTurns* turns_;
  int turn_;
};

}  // namespace tolvane::cli

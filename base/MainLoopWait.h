#pragma once
// Waiting on the main loop: the program has one thread, so every wait for the
// web engine runs the GLib main loop (sleeping until an event arrives) until a
// condition holds, a time limit passes or the wait is cancelled.

#include <chrono>
#include <functional>
#include <optional>

#include "base/Result.h"

namespace tolvane {

// Set when the user ends the program while work is waiting; every wait that
// is handed the token returns at once from then on.
class CancelToken {
 public:
  void Cancel() { cancelled_ = true; }
  void Reset() { cancelled_ = false; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// The error of work that ended because its token was cancelled.
Error CancelledError();

enum class WaitOutcome { kDone, kTimedOut, kCancelled };

// Runs the default main context until `done()` returns true, `limit` has
// passed, or `cancel` (when given) is cancelled. `done` is checked before the
// first iteration and after each one.
//
// A wait may run other captures. Inside a task of a scheduler that has taken
// over the waits (WaitTakeover below; tolvane-capture's TaskLoop, for its
// pages and the service's requests), the wait leaves the task's stack for the
// loop, which runs the main loop and its other tasks until this wait is over. So across a
// call, anything those tasks can reach may change, as main-loop callbacks can
// change it in any wait: hold no iterator, reference or cached copy of shared
// state across it, and look again afterwards.
WaitOutcome WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      const CancelToken* cancel = nullptr);

// Runs `work` on the thread's own stack and returns once it has run. Work
// that a scheduler runs on a stack of its own calls the JavaScript engine of
// this process through it: the engine insists on the thread's stack. `work`
// must not wait. Without a scheduler it runs at once.
void OnThreadStack(const std::function<void()>& work);

// A scheduler that runs several pieces of work side by side on this thread,
// each on a stack of its own, and takes over their waits while a WaitTakeover
// for it lives.
class WaitScheduler {
 public:
  // Called by WaitUntil once `done` is not already true: waits for work of
  // its own, letting the other work run meanwhile, and gives the outcome as
  // WaitUntil would; gives nothing for a wait that is not its own work's,
  // which WaitUntil then runs on the main loop itself.
  virtual std::optional<WaitOutcome> Wait(const std::function<bool()>& done,
                                          std::chrono::milliseconds limit,
                                          const CancelToken* cancel) = 0;
  // Called by OnThreadStack: runs `work` on the thread's stack for work of
  // its own and returns true, or returns false for other work.
  virtual bool RunOnThreadStack(const std::function<void()>& work) = 0;

 protected:
  ~WaitScheduler() = default;
};

// While it lives, WaitUntil and OnThreadStack on this thread ask `scheduler`
// first. One at a time on a thread (a second aborts); other threads' waits are
// never taken over.
class WaitTakeover {
 public:
  explicit WaitTakeover(WaitScheduler& scheduler);
  ~WaitTakeover();
  WaitTakeover(const WaitTakeover&) = delete;
  WaitTakeover& operator=(const WaitTakeover&) = delete;
};

}  // namespace tolvane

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
WaitOutcome WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      const CancelToken* cancel = nullptr);

// Lets a scheduler that runs several pieces of work side by side on this
// thread, each on a stack of its own, take over the waits of its work: once
// `done` is not already true, WaitUntil asks the override, which waits (and
// lets the others run meanwhile) and gives the outcome, or gives nothing for a
// wait that is not one of its own, which then runs the loop as above.
using WaitOverride = std::optional<WaitOutcome> (*)(const std::function<bool()>& done,
                                                    std::chrono::milliseconds limit,
                                                    const CancelToken* cancel);
void SetWaitOverride(WaitOverride override_wait);

// Runs `work` on the thread's own stack and returns once it has run. Work
// that such a scheduler runs on a stack of its own calls the JavaScript
// engine of this process through it: the engine insists on the thread's
// stack. `work` must not wait. Without a scheduler it runs at once.
void OnThreadStack(const std::function<void()>& work);
// The scheduler's part: runs `work` on the thread's stack for its own work
// and returns true, or returns false for work that is not its own.
using StackOverride = bool (*)(const std::function<void()>& work);
void SetThreadStackOverride(StackOverride override_stack);

}  // namespace tolvane

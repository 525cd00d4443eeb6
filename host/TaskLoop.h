#pragma once
// Work side by side on the one thread that the toolkit and the engine allow.
//
// Each piece of work (a capture) runs on a stack of its own. Whenever it
// waits for the engine (WaitUntil), the wait hands control back to the loop,
// which runs the main loop and the other work until that wait is over, so N
// pages load, are measured and drawn at once while each capture is written as
// the plain sequence it is. Only the loop runs the main loop; work never runs
// inside a main-loop callback, so GLib's dispatch is never split across stacks.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/MainLoopWait.h"

namespace tolvane::cli {

class TaskLoop : private WaitScheduler {
 public:
  // Takes over the waits of its tasks while it lives; one loop at a time.
  TaskLoop();
  // Runs the loop until every task has ended, then gives the waits back.
  ~TaskLoop();
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Starts `work` on a task of its own at the loop's next turn. May be called
  // from a task, from a main-loop callback or from outside.
  void Start(std::function<void()> work);

  // Tasks started and not yet ended.
  std::size_t running() const { return tasks_.size(); }

  // Runs the main loop and the tasks until `done()` holds; `done` is checked
  // after each turn. Called from outside any task (a task waits with
  // WaitUntil instead).
  void RunUntil(const std::function<bool()>& done);

  // True while the code calling it runs on a task.
  static bool InTask();

  struct Task;

 private:
  // Starts or resumes every task whose wait is over, once each; true when
  // any ran.
  bool ResumeReady();
  void Resume(Task& task);

  // WaitScheduler: a task's wait goes back to the loop; work a task asks for
  // on the thread's stack runs there.
  std::optional<WaitOutcome> Wait(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit,
                                  const CancelToken* cancel) override;
  bool RunOnThreadStack(const std::function<void()>& work) override;

  std::vector<std::unique_ptr<Task>> tasks_;
  // Last, so that it is given back first, once the destructor has run every
  // task to its end.
  WaitTakeover takeover_{*this};
};

}  // namespace tolvane::cli

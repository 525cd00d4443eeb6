// The loop that runs captures side by side on one thread: each task's
// WaitUntil lets the others run, ends as WaitUntil does (done, timed out,
// cancelled), and work asked for on the thread's own stack runs there.
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/MainLoopWait.h"
#include "host/TaskLoop.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;

// Sets `flag` from the main loop after `ms`.
void SetLater(bool& flag, guint ms) {
  g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &flag);
}

TEST(TaskLoopTest, TasksWaitSideBySideAndEndInTheOrderTheirWaitsEnd) {
  TaskLoop loop;
  std::vector<std::string> order;
  bool slow_ready = false;
  bool fast_ready = false;
  SetLater(slow_ready, 300);
  SetLater(fast_ready, 50);
  bool in_task = false;
  loop.Start([&] {
    in_task = TaskLoop::InTask();
    EXPECT_EQ(WaitUntil([&] { return slow_ready; }, 5s), WaitOutcome::kDone);
    order.push_back("slow");
  });
  loop.Start([&] {
    EXPECT_EQ(WaitUntil([&] { return fast_ready; }, 5s), WaitOutcome::kDone);
    order.push_back("fast");
    // A task may start another; it runs beside the first.
    loop.Start([&] { order.push_back("started by fast"); });
  });
  loop.RunUntil([&] { return loop.running() == 0; });
  // The task started first waited longer and ended last.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "started by fast", "slow"}));
  EXPECT_TRUE(in_task);
  EXPECT_FALSE(TaskLoop::InTask());
}

TEST(TaskLoopTest, WaitsTimeOutAndAreCancelledAsOnTheThread) {
  TaskLoop loop;
  CancelToken cancel;
  WaitOutcome timed = WaitOutcome::kDone;
  WaitOutcome cancelled = WaitOutcome::kDone;
  WaitOutcome done = WaitOutcome::kTimedOut;
  loop.Start([&] { timed = WaitUntil([] { return false; }, 100ms); });
  loop.Start([&] { cancelled = WaitUntil([] { return false; }, 10s, &cancel); });
  loop.Start([&] {
    // Already true: no wait at all.
    done = WaitUntil([] { return true; }, 10s);
  });
  loop.RunUntil([&] { return timed == WaitOutcome::kTimedOut; });
  cancel.Cancel();
  loop.RunUntil([&] { return loop.running() == 0; });
  EXPECT_EQ(timed, WaitOutcome::kTimedOut);
  EXPECT_EQ(cancelled, WaitOutcome::kCancelled);
  EXPECT_EQ(done, WaitOutcome::kDone);
}

// Whether `address` lies in this thread's own stack.
bool OnTheThreadsStack(const void* address) {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attributes, &base, &size);
  pthread_attr_destroy(&attributes);
  const auto* low = static_cast<const char*>(base);
  return static_cast<const char*>(address) >= low && static_cast<const char*>(address) < low + size;
}

TEST(TaskLoopTest, WorkAskedForOnTheThreadsStackRunsThere) {
  TaskLoop loop;
  bool task_on_thread_stack = true;
  bool work_on_thread_stack = false;
  bool after = false;
  loop.Start([&] {
    int here = 0;
    task_on_thread_stack = OnTheThreadsStack(&here);
    OnThreadStack([&] {
      int there = 0;
      work_on_thread_stack = OnTheThreadsStack(&there);
    });
    // The task goes on, and can still wait.
    after = WaitUntil([] { return false; }, 10ms) == WaitOutcome::kTimedOut;
  });
  loop.RunUntil([&] { return loop.running() == 0; });
  EXPECT_FALSE(task_on_thread_stack);
  EXPECT_TRUE(work_on_thread_stack);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace tolvane::cli

// The loop that runs captures side by side on one thread: each task's
// WaitUntil lets the others run, ends as WaitUntil does (done, timed out,
// cancelled), work asked for on the thread's own stack runs there, and the
// waits are the loop's only while it lives. Run under AddressSanitizer too
// (the sanitizer job of .ci/run), where a stack switch the sanitizer is not
// told of shows as a false error.
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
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
    // The frame's address, not a local's: under the sanitizer's
    // use-after-return check locals live on a stack of its own making.
    task_on_thread_stack = OnTheThreadsStack(__builtin_frame_address(0));
    OnThreadStack([&] { work_on_thread_stack = OnTheThreadsStack(__builtin_frame_address(0)); });
    // The task goes on, and can still wait.
    after = WaitUntil([] { return false; }, 10ms) == WaitOutcome::kTimedOut;
  });
  loop.RunUntil([&] { return loop.running() == 0; });
  EXPECT_FALSE(task_on_thread_stack);
  EXPECT_TRUE(work_on_thread_stack);
  EXPECT_TRUE(after);
}

// Fills `depth` frames of about 16 KB each on the stack it runs on, waiting in
// the deepest, and gives back a sum that needs every frame's bytes.
int DeepWait(int depth, bool& ready) {
  volatile unsigned char frame[16 * 1024];
  std::memset(const_cast<unsigned char*>(frame), depth, sizeof frame);
  int below = 0;
  if (depth > 0) {
    below = DeepWait(depth - 1, ready);
  } else {
    EXPECT_EQ(WaitUntil([&] { return ready; }, 5s), WaitOutcome::kDone);
  }
  return below + frame[0] + frame[sizeof frame - 1];
}

TEST(TaskLoopTest, ATaskThatThrowsEndsAloneAndDeepStacksSurviveTheirWaits) {
  TaskLoop loop;
  bool first_ready = false;
  bool second_ready = false;
  SetLater(first_ready, 30);
  SetLater(second_ready, 120);
  bool caught_inside = false;
  int deep_sum = -1;
  bool after_throw = false;
  loop.Start([&] {
    // An exception thrown and caught on the task's own stack.
    try {
      WaitUntil([&] { return first_ready; }, 5s);
      throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
      caught_inside = true;
    }
    // One that leaves the task: the loop ends this task and no other.
    throw std::runtime_error("the task's own fault");
  });
  loop.Start([&] { deep_sum = DeepWait(200, second_ready); });
  loop.Start([&] {
    WaitUntil([&] { return second_ready; }, 5s);
    after_throw = true;
  });
  loop.RunUntil([&] { return loop.running() == 0; });
  EXPECT_TRUE(caught_inside);
  EXPECT_TRUE(after_throw);
  // Frames 0..200 each add their depth twice: 2 * (0 + 1 + ... + 200).
  EXPECT_EQ(deep_sum, 200 * 201);
}

TEST(TaskLoopTest, TheWaitsAreTheLoopsOnlyWhileItLives) {
  {
    TaskLoop loop;
    bool ready = false;
    SetLater(ready, 20);
    // Outside any task the wait runs the main loop itself, loop or not.
    EXPECT_EQ(WaitUntil([&] { return ready; }, 5s), WaitOutcome::kDone);
    loop.Start([] { WaitUntil([] { return false; }, 10ms); });
    // The destructor runs the task to its end.
  }
  bool ready = false;
  SetLater(ready, 20);
  EXPECT_EQ(WaitUntil([&] { return ready; }, 5s), WaitOutcome::kDone);
  bool ran = false;
  OnThreadStack([&] { ran = true; });
  EXPECT_TRUE(ran);
  // A later loop takes the waits over again.
  WaitOutcome waited = WaitOutcome::kDone;
  {
    TaskLoop second;
    second.Start([&] { waited = WaitUntil([] { return false; }, 10ms); });
  }
  EXPECT_EQ(waited, WaitOutcome::kTimedOut);
}

}  // namespace
}  // namespace tolvane::cli

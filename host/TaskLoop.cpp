#include "host/TaskLoop.h"

#include <glib.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_ASAN_FIBERS 1
#endif
#endif
#if defined(TOLVANE_ASAN_FIBERS)
#include <sanitizer/common_interface_defs.h>
#endif

#include "host/CommandLine.h"

namespace tolvane::cli {
namespace {

// As much as the main thread gets; only the pages a task touches are used.
constexpr std::size_t kStackSize = 8u << 20;

ucontext_t g_loop_context;
TaskLoop::Task* g_current = nullptr;

// AddressSanitizer keeps the bounds of the stack it runs on, and its own
// frames for each; told nothing, it takes a task's stack for the thread's and
// reports false errors, or gives up on the stack when an exception is thrown.
// So every switch says where it goes before (BeginSwitch: the stack that comes
// next, and where to keep the frames of the one left, none when that one has
// ended for good) and that it arrived after (EndSwitch, on the new stack, with
// the frames kept when it was left). Without the sanitizer both do nothing.
void BeginSwitch([[maybe_unused]] void** keep, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#if defined(TOLVANE_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(keep, bottom, size);
#endif
}
void EndSwitch([[maybe_unused]] void* kept, [[maybe_unused]] const void** from_bottom = nullptr,
               [[maybe_unused]] std::size_t* from_size = nullptr) {
#if defined(TOLVANE_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(kept, from_bottom, from_size);
#endif
}

// The thread's own stack, where the loop runs, as the first switch into a
// task found it.
const void* g_thread_stack_bottom = nullptr;
std::size_t g_thread_stack_size = 0;

// A task's stack, with one page below it that faults instead of being
// overwritten when the stack runs over.
class TaskStack {
 public:
  TaskStack() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = kStackSize + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
      std::fprintf(stderr, "%s: no memory for another task\n", kProgram);
      std::abort();
    }
    mprotect(base, page, PROT_NONE);
    base_ = base;
    guard_ = page;
  }
  ~TaskStack() { munmap(base_, size_); }
  TaskStack(const TaskStack&) = delete;
  TaskStack& operator=(const TaskStack&) = delete;

  void* top() const { return static_cast<char*>(base_) + guard_; }
  std::size_t size() const { return size_ - guard_; }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t guard_ = 0;
};

}  // namespace

struct TaskLoop::Task {
  std::function<void()> work;
  TaskStack stack;
  ucontext_t context{};
  bool started = false;
  bool ended = false;
  // The wait the task is in, while it is in one.
  const std::function<bool()>* done = nullptr;
  const CancelToken* cancel = nullptr;
  bool timed_out = false;
  WaitOutcome outcome = WaitOutcome::kDone;
  // Work the task asked to run on the thread's own stack.
  const std::function<void()>* on_thread_stack = nullptr;
  // The sanitizer's frames of this task while it is switched out.
  void* kept_frames = nullptr;

  static void Enter() {
    EndSwitch(nullptr, &g_thread_stack_bottom, &g_thread_stack_size);
    Task* task = g_current;
    try {
      task->work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    }
    task->work = nullptr;  // what it holds goes while the stack still lives
    task->ended = true;
    // For good: the loop frees this stack and never switches back.
    BeginSwitch(nullptr, g_thread_stack_bottom, g_thread_stack_size);
    swapcontext(&task->context, &g_loop_context);
  }

  // From this task back to the loop, until the loop resumes it.
  void ToLoop() {
    BeginSwitch(&kept_frames, g_thread_stack_bottom, g_thread_stack_size);
    swapcontext(&context, &g_loop_context);
    EndSwitch(kept_frames);
  }

  // From the loop to this task, until it waits, ends or asks for the
  // thread's stack.
  void FromLoop() {
    void* loop_frames = nullptr;
    BeginSwitch(&loop_frames, stack.top(), stack.size());
    swapcontext(&g_loop_context, &context);
    EndSwitch(loop_frames);
  }
};

std::optional<WaitOutcome> TaskLoop::Wait(const std::function<bool()>& done,
                                          std::chrono::milliseconds limit,
                                          const CancelToken* cancel) {
  Task* task = g_current;
  if (task == nullptr) return std::nullopt;
  task->done = &done;
  task->cancel = cancel;
  task->timed_out = false;
  // Wakes the loop when the limit passes, as WaitUntil's own timer does.
  const guint ms = limit.count() <= 0 ? 0 : static_cast<guint>(limit.count());
  const guint timer = g_timeout_add_full(
      G_PRIORITY_HIGH, ms,
      [](gpointer data) -> gboolean {
        static_cast<TaskLoop::Task*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      task, nullptr);
  task->ToLoop();
  // Back on this task: the loop has set the outcome.
  if (!task->timed_out) g_source_remove(timer);
  task->done = nullptr;
  task->cancel = nullptr;
  return task->outcome;
}

bool TaskLoop::RunOnThreadStack(const std::function<void()>& work) {
  Task* task = g_current;
  if (task == nullptr) return false;
  task->on_thread_stack = &work;
  task->ToLoop();
  return true;
}

TaskLoop::TaskLoop() = default;

TaskLoop::~TaskLoop() {
  RunUntil([this] { return tasks_.empty(); });
}

bool TaskLoop::InTask() { return g_current != nullptr; }

void TaskLoop::Start(std::function<void()> work) {
  auto task = std::make_unique<Task>();
  task->work = std::move(work);
  tasks_.push_back(std::move(task));
  // A loop asleep in its main loop wakes to start it.
  g_main_context_wakeup(nullptr);
}

void TaskLoop::RunUntil(const std::function<bool()>& done) {
  while (true) {
    const bool resumed = ResumeReady();
    if (done()) return;
    // A task that ran may have made the wait of one looked at before it come
    // true (it ended and gave back its view): then look again at once, not
    // after the main loop's next event, which may be seconds away.
    g_main_context_iteration(nullptr, resumed ? FALSE : TRUE);
  }
}

bool TaskLoop::ResumeReady() {
  bool resumed = false;
  // Tasks started meanwhile are appended and get their turn in this round.
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    Task& task = *tasks_[i];
    if (task.started) {
      if (task.cancel != nullptr && task.cancel->cancelled()) {
        task.outcome = WaitOutcome::kCancelled;
      } else if ((*task.done)()) {
        task.outcome = WaitOutcome::kDone;
      } else if (task.timed_out) {
        task.outcome = WaitOutcome::kTimedOut;
      } else {
        continue;
      }
    }
    Resume(task);
    resumed = true;
  }
  std::erase_if(tasks_, [](const std::unique_ptr<Task>& task) { return task->ended; });
  return resumed;
}

void TaskLoop::Resume(Task& task) {
  g_current = &task;
  if (!task.started) {
    task.started = true;
    getcontext(&task.context);
    task.context.uc_stack.ss_sp = task.stack.top();
    task.context.uc_stack.ss_size = task.stack.size();
    task.context.uc_link = nullptr;
    makecontext(&task.context, &Task::Enter, 0);
  }
  task.FromLoop();
  // Back on the thread's stack: the task has waited, ended, or asked for
  // work to run here, after which it goes on.
  while (task.on_thread_stack != nullptr) {
    const std::function<void()>* work = std::exchange(task.on_thread_stack, nullptr);
    g_current = nullptr;
    (*work)();
    g_current = &task;
    task.FromLoop();
  }
  g_current = nullptr;
}

}  // namespace tolvane::cli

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

#include "base/MainLoopWait.h"

namespace tolvane::cli {
namespace {

// As much as the main thread gets; only the pages a task touches are used.
constexpr std::size_t kStackSize = 8u << 20;

ucontext_t g_loop_context;
TaskLoop* g_loop = nullptr;
TaskLoop::Task* g_current = nullptr;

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
      std::fprintf(stderr, "tolvane-capture: no memory for another task\n");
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

std::optional<WaitOutcome> WaitInTask(const std::function<bool()>& done,
                                      std::chrono::milliseconds limit, const CancelToken* cancel);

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

  static void Enter() {
    Task* task = g_current;
    try {
      task->work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tolvane-capture: %s\n", e.what());
    }
    task->work = nullptr;  // what it holds goes while the stack still lives
    task->ended = true;
    swapcontext(&task->context, &g_loop_context);
  }
};

namespace {

std::optional<WaitOutcome> WaitInTask(const std::function<bool()>& done,
                                      std::chrono::milliseconds limit, const CancelToken* cancel) {
  TaskLoop::Task* task = g_current;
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
  swapcontext(&task->context, &g_loop_context);
  // Back on this task: the loop has set the outcome.
  if (!task->timed_out) g_source_remove(timer);
  task->done = nullptr;
  task->cancel = nullptr;
  return task->outcome;
}

bool RunOnThreadStack(const std::function<void()>& work) {
  TaskLoop::Task* task = g_current;
  if (task == nullptr) return false;
  task->on_thread_stack = &work;
  swapcontext(&task->context, &g_loop_context);
  return true;
}

}  // namespace

TaskLoop::TaskLoop() {
  g_loop = this;
  SetWaitOverride(WaitInTask);
  SetThreadStackOverride(RunOnThreadStack);
}

TaskLoop::~TaskLoop() {
  RunUntil([this] { return tasks_.empty(); });
  SetThreadStackOverride(nullptr);
  SetWaitOverride(nullptr);
  g_loop = nullptr;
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
    ResumeReady();
    if (done()) return;
    g_main_context_iteration(nullptr, TRUE);
  }
}

void TaskLoop::ResumeReady() {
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
  }
  std::erase_if(tasks_, [](const std::unique_ptr<Task>& task) { return task->ended; });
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
  swapcontext(&g_loop_context, &task.context);
  // Back on the thread's stack: the task has waited, ended, or asked for
  // work to run here, after which it goes on.
  while (task.on_thread_stack != nullptr) {
    const std::function<void()>* work = std::exchange(task.on_thread_stack, nullptr);
    g_current = nullptr;
    (*work)();
    g_current = &task;
    swapcontext(&g_loop_context, &task.context);
  }
  g_current = nullptr;
}

}  // namespace tolvane::cli

/*
 * Blocks a caller until a condition holds, a limit passes or a token is cancelled, running the
 * default main context meanwhile. While a WaitTakeover lives on a thread, WaitUntil and
 * OnThreadStack offer their work to its scheduler first. When the scheduler declines, they do it
 * themselves.
 */
#include "base/MainLoopWait.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "base/Messages.h"

namespace tolvane {

namespace {
// The scheduler whose WaitTakeover lives on this thread.
thread_local WaitScheduler* t_scheduler = nullptr;
}  // namespace

WaitTakeover::WaitTakeover(WaitScheduler& scheduler) {
  if (t_scheduler != nullptr) {
    std::fprintf(stderr, "tolvane: a second scheduler took over the waits of a thread\n");
    std::abort();
  }
  t_scheduler = &scheduler;
}

WaitTakeover::~WaitTakeover() { t_scheduler = nullptr; }

void OnThreadStack(const std::function<void()>& work) {
  if (t_scheduler != nullptr && t_scheduler->RunOnThreadStack(work)) return;
  work();
}

Error CancelledError() { return messages::Cancelled(); }

WaitOutcome WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      const CancelToken* cancel) {
  auto is_cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  if (is_cancelled()) return WaitOutcome::kCancelled;
  if (done()) return WaitOutcome::kDone;
  if (t_scheduler != nullptr) {
    if (const auto outcome = t_scheduler->Wait(done, limit, cancel)) return *outcome;
  }

  // A timeout source wakes the blocking iteration when the limit passes, so the
  // loop sleeps on events instead of polling.
  bool timed_out = false;
  // A zero or negative limit still allows at least one loop iteration and another look at done.
  const guint ms = limit.count() <= 0 ? 0 : static_cast<guint>(limit.count());
  const guint source = g_timeout_add_full(
      G_PRIORITY_HIGH, ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);

  WaitOutcome outcome = WaitOutcome::kDone;
  while (true) {
    g_main_context_iteration(nullptr, TRUE);
    // Checked in this order, cancelling wins over a met condition, and a met condition over a
    // limit that passed in the same iteration.
    if (is_cancelled()) {
      outcome = WaitOutcome::kCancelled;
      break;
    }
    if (done()) break;
    if (timed_out) {
      outcome = WaitOutcome::kTimedOut;
      break;
    }
  }
  // A timeout that fired has removed itself; one still pending must go, because it holds a pointer
  // to the local timed_out.
  if (!timed_out) g_source_remove(source);
  return outcome;
}

}  // namespace tolvane

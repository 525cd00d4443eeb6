/*
 * Lends views to tasks that share one thread, so the free list needs no lock: a task's host is
 * popped before it starts and pushed back when its work ends. Feeding a series of work is itself a
 * task, which waits for a free view before asking for more.
 */
#include "host/ViewPool.h"

#include <cassert>

namespace tolvane::cli {

ViewPool::ViewPool(int views, const std::function<void(WebView&)>& set_up,
                   const EngineOptions& engine)
    : set_up_(set_up), engine_(engine) {
  for (int i = 0; i < std::max(views, 1); ++i) {
    hosts_.push_back(std::make_unique<CaptureHost>(engine_));
    if (set_up_) set_up_(hosts_.back()->view());
    free_.push_back(hosts_.back().get());
  }
}

CaptureHost* ViewPool::Renew(CaptureHost* host) {
  for (auto& owned : hosts_) {
    if (owned.get() != host) continue;
    owned = std::make_unique<CaptureHost>(engine_);
    if (set_up_) set_up_(owned->view());
    return owned.get();
  }
  return host;
}

ViewPool::~ViewPool() {
  // Ending tasks still push to free_, which is destroyed before loop_, so waiting in the loop's
  // own destructor would be too late.
  loop_.RunUntil([this] { return loop_.running() == 0; });
}

void ViewPool::Run(Work work) {
  assert(!free_.empty());
  CaptureHost* host = free_.back();
  free_.pop_back();
  loop_.Start([this, host, work = std::move(work)] {
    work(host->view());
    // A cancel meant for this work must not end the next one on the same view.
    host->view().cancel_token().Reset();
    free_.push_back(host->view().login().session_holds_page_grants() ? Renew(host) : host);
  });
}

void ViewPool::RunEach(const std::function<std::optional<Work>()>& next, CancelToken& stop) {
  bool fed = false;
  loop_.Start([&] {
    while (!stop.cancelled()) {
      if (WaitUntil([this] { return free() > 0; }, std::chrono::hours(24), &stop) !=
          WaitOutcome::kDone) {
        continue;
      }
      std::optional<Work> work = next();
      if (!work) break;
      Run(std::move(*work));
    }
    fed = true;
  });
  // The feeder uses this frame's locals by reference, so it must end first; idle() alone already
  // holds before any work starts.
  loop_.RunUntil([&] { return fed && idle(); });
}

void ViewPool::CancelAll() {
  for (auto& host : hosts_) host->view().cancel_token().Cancel();
}

}  // namespace tolvane::cli

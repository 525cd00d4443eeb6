#include "host/ViewPool.h"

#include <cassert>

namespace tolvane::cli {

ViewPool::ViewPool(int views, const std::function<void(WebView&)>& set_up,
                   const EngineOptions& engine) {
  for (int i = 0; i < std::max(views, 1); ++i) {
    hosts_.push_back(std::make_unique<CaptureHost>(engine));
    if (set_up) set_up(hosts_.back()->view());
    free_.push_back(hosts_.back().get());
  }
}

ViewPool::~ViewPool() {
  loop_.RunUntil([this] { return loop_.running() == 0; });
}

void ViewPool::Run(Work work) {
  assert(!free_.empty());
  CaptureHost* host = free_.back();
  free_.pop_back();
  loop_.Start([this, host, work = std::move(work)] {
    work(host->view());
    host->view().cancel_token().Reset();
    free_.push_back(host);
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
  loop_.RunUntil([&] { return fed && idle(); });
}

void ViewPool::CancelAll() {
  for (auto& host : hosts_) host->view().cancel_token().Cancel();
}

}  // namespace tolvane::cli

#pragma once
// N capture views, each in a window of its own that nobody sees, and the
// loop that runs captures on them side by side: a capture takes a free view,
// runs on a task of its own (host/TaskLoop.h) and gives the view back. The
// command's --batch --jobs N and the capture service share it; memory is
// bounded by the N views. A view whose page was given HTTP credentials or
// let a certificate through is replaced by a new one once that capture is
// over: the engine keeps both for the rest of its session (it sends the
// credentials to that host again unasked, and uses the connection again),
// and no call lets them go.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/CaptureHost.h"
#include "host/TaskLoop.h"

namespace tolvane::cli {

class ViewPool {
 public:
  // `views` views (at least one) on engines with `engine`'s options, each
  // set up by `set_up` once.
  explicit ViewPool(int views, const std::function<void(WebView&)>& set_up = {},
                    const EngineOptions& engine = {});
  ~ViewPool();  // lets the captures still running end first
  ViewPool(const ViewPool&) = delete;
  ViewPool& operator=(const ViewPool&) = delete;

  int size() const { return static_cast<int>(hosts_.size()); }
  int free() const { return static_cast<int>(free_.size()); }
  bool idle() const { return free() == size(); }

  using Work = std::function<void(WebView&)>;

  // Runs `work` on a free view, on a task of its own; needs free() > 0.
  void Run(Work work);

  // Runs the pieces of work `next` gives, as many at once as there are
  // views, until it gives none or `stop` is cancelled; returns once every
  // one has ended. `next` is asked only when a view is free, on a task, so
  // its own waits (a list read as it comes) let the captures go on.
  void RunEach(const std::function<std::optional<Work>()>& next, CancelToken& stop);

  // Runs other work (a batch's own loop) on a task, beside the captures, so
  // its waits let them go on.
  void Start(std::function<void()> work) { loop_.Start(std::move(work)); }

  // Runs the main loop and the captures until `done()` holds.
  void RunUntil(const std::function<bool()>& done) { loop_.RunUntil(done); }

  // Ends the waits of every capture running (the user is quitting).
  void CancelAll();

 private:
  // A new view in place of `host`'s; returns the new host.
  CaptureHost* Renew(CaptureHost* host);

  std::function<void(WebView&)> set_up_;
  EngineOptions engine_;
  TaskLoop loop_;
  std::vector<std::unique_ptr<CaptureHost>> hosts_;
  std::vector<CaptureHost*> free_;
};

}  // namespace tolvane::cli

#pragma once
// The signals that stop the command line and the service, SIGINT, SIGTERM
// and SIGHUP (the terminal or the session it ran in went away), as both take
// them: on the main loop, each time one comes, for as long as the object
// lives.

#include <glib.h>

#include <functional>

namespace tolvane::cli {

class StopSignals {
 public:
  // `on_signal` runs on the main loop for every SIGINT, SIGTERM and SIGHUP.
  explicit StopSignals(std::function<void()> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static gboolean OnSignal(gpointer self);

  std::function<void()> on_signal_;
  guint sigint_ = 0;
  guint sigterm_ = 0;
  guint sighup_ = 0;
};

}  // namespace tolvane::cli

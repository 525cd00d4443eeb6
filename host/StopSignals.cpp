/*
 * Turns signals into main-loop calls through GLib, so the callback may do what a raw signal
 * handler must not.
 */
#include "host/StopSignals.h"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace tolvane::cli {

StopSignals::StopSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  sigint_ = g_unix_signal_add(SIGINT, &StopSignals::OnSignal, this);
  sigterm_ = g_unix_signal_add(SIGTERM, &StopSignals::OnSignal, this);
  sighup_ = g_unix_signal_add(SIGHUP, &StopSignals::OnSignal, this);
}

// The sources hold a bare `this`, so they must go before the object does.
StopSignals::~StopSignals() {
  g_source_remove(sigint_);
  g_source_remove(sigterm_);
  g_source_remove(sighup_);
}

gboolean StopSignals::OnSignal(gpointer self) {
  static_cast<StopSignals*>(self)->on_signal_();
  // Keeps the source for the next signal, and its id valid for the destructor.
  return G_SOURCE_CONTINUE;
}

}  // namespace tolvane::cli

#include "tests/support/Settle.h"

#include <gtk/gtk.h>

#include <chrono>

#include "base/MainLoopWait.h"

namespace tolvane::test {

void Settle(Gtk::Window* window) {
  bool painted = true;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  if (window != nullptr && window->get_mapped()) {
    // A frame asked for now runs after any layout already queued: once it
    // has painted, the window shows what the test did.
    painted = false;
    clock = gdk_window_get_frame_clock(window->get_window()->gobj());
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer done) {
                                 *static_cast<bool*>(done) = true;
                               }),
                               &painted);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }
  WaitUntil(
      [&painted] {
        // A round trip: whatever the server answers to our requests so far
        // is queued by the time it returns.
        gdk_display_sync(gdk_display_get_default());
        return painted && !gtk_events_pending();
      },
      std::chrono::seconds(2));
  if (handler != 0) g_signal_handler_disconnect(clock, handler);
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

}  // namespace tolvane::test

#include "platform/WindowMove.h"

#include <gtk/gtk.h>

namespace tolvane {

void BeginCaptionMove(GtkWindow* window, const GdkEvent* event) {
  if (window == nullptr || event == nullptr) return;
  guint button = 1;
  gdouble x_root = 0, y_root = 0;
  gdk_event_get_button(event, &button);
  gdk_event_get_root_coords(event, &x_root, &y_root);
  // Let go of the implicit pointer grab that the press started, so the move
  // (the window manager's or GTK's own) can take the pointer.
  if (GdkDevice* device = gdk_event_get_device(event)) {
    gdk_seat_ungrab(gdk_device_get_seat(device));
  }
  gtk_window_begin_move_drag(window, static_cast<gint>(button), static_cast<gint>(x_root),
                             static_cast<gint>(y_root), gdk_event_get_time(event));
}

}  // namespace tolvane

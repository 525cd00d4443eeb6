#include "platform/WindowMove.h"

#include <gtk/gtk.h>

namespace tolvane {
namespace {

// The buttons whose held state X reports in a pointer event's state (1 to 5).
// GDK's own move, the one used where no window manager runs, ends at the
// first motion that does not show the button held, so it can only follow
// these; the others (back, forward, ...) are followed here instead.
constexpr guint kLastTrackedButton = 5;

// A move that follows the pointer until `button` is released.
struct PointerMove {
  GtkWindow* window;
  GdkSeat* seat;
  guint button;
  gdouble press_x, press_y;  // the pointer at the press, root coordinates
  gint start_x, start_y;     // the window's position then
  gulong motion_handler = 0, release_handler = 0, broken_handler = 0;
};

void EndPointerMove(PointerMove* move) {
  g_signal_handler_disconnect(move->window, move->motion_handler);
  g_signal_handler_disconnect(move->window, move->release_handler);
  g_signal_handler_disconnect(move->window, move->broken_handler);
  gdk_seat_ungrab(move->seat);
  g_object_unref(move->window);
  delete move;
}

void FollowPointer(PointerMove* move, gdouble x_root, gdouble y_root) {
  gtk_window_move(move->window, move->start_x + static_cast<gint>(x_root - move->press_x),
                  move->start_y + static_cast<gint>(y_root - move->press_y));
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  FollowPointer(static_cast<PointerMove*>(data), event->x_root, event->y_root);
  return TRUE;
}

gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* move = static_cast<PointerMove*>(data);
  if (event->button != move->button) return TRUE;
  FollowPointer(move, event->x_root, event->y_root);
  EndPointerMove(move);
  return TRUE;
}

gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
  EndPointerMove(static_cast<PointerMove*>(data));
  return FALSE;
}

void BeginPointerMove(GtkWindow* window, const GdkEvent* event, guint button, gdouble x_root,
                      gdouble y_root) {
  GdkDevice* device = gdk_event_get_device(event);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (device == nullptr || surface == nullptr) return;
  // The window itself takes every motion and release until the button goes up.
  gtk_widget_add_events(GTK_WIDGET(window), GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
  gdk_window_set_events(surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) |
                                                           GDK_POINTER_MOTION_MASK |
                                                           GDK_BUTTON_RELEASE_MASK));
  GdkSeat* seat = gdk_device_get_seat(device);
  if (gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, event,
                    nullptr, nullptr) != GDK_GRAB_SUCCESS) {
    return;
  }
  auto* move = new PointerMove{window, seat, button, x_root, y_root, 0, 0};
  g_object_ref(window);
  gtk_window_get_position(window, &move->start_x, &move->start_y);
  move->motion_handler =
      g_signal_connect(window, "motion-notify-event", G_CALLBACK(OnMotion), move);
  move->release_handler =
      g_signal_connect(window, "button-release-event", G_CALLBACK(OnRelease), move);
  move->broken_handler =
      g_signal_connect(window, "grab-broken-event", G_CALLBACK(OnGrabBroken), move);
}

}  // namespace

void BeginCaptionMove(GtkWindow* window, const GdkEvent* event) {
  if (window == nullptr || event == nullptr) return;
  // A double or triple press repeats a press that has already started a move.
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS) return;
  guint button = 1;
  gdouble x_root = 0, y_root = 0;
  gdk_event_get_button(event, &button);
  gdk_event_get_root_coords(event, &x_root, &y_root);
  // Let go of the implicit pointer grab that the press started, so the move
  // (the window manager's or GTK's own) can take the pointer.
  if (GdkDevice* device = gdk_event_get_device(event)) {
    gdk_seat_ungrab(gdk_device_get_seat(device));
  }
  if (button > kLastTrackedButton) {
    BeginPointerMove(window, event, button, x_root, y_root);
    return;
  }
  gtk_window_begin_move_drag(window, static_cast<gint>(button), static_cast<gint>(x_root),
                             static_cast<gint>(y_root), gdk_event_get_time(event));
}

}  // namespace tolvane

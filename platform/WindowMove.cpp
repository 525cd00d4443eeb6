#include "platform/WindowMove.h"

#include <gtk/gtk.h>

#include <memory>

namespace tolvane {
namespace {

// The buttons whose held state X reports in a pointer event's state (1 to 5).
// GDK's own move, the one used where no window manager runs, ends at the
// first motion that does not show the button held, so it can only follow
// these; the others (back, forward, ...) are followed here instead.
constexpr guint kLastTrackedButton = 5;

// Where a window keeps the move that follows the pointer for it.
constexpr char kPointerMoveKey[] = "tolvane-pointer-move";

// A move that follows the pointer until `button` is released. The window it
// moves owns it (as object data), so it never outlives the window and needs
// no reference of its own; ending it drops it from the window.
class PointerMove {
 public:
  PointerMove(GtkWindow* window, GdkSeat* seat, guint button, gdouble press_x, gdouble press_y)
      : window_(window), seat_(seat), button_(button), press_x_(press_x), press_y_(press_y) {
    gtk_window_get_position(window, &start_x_, &start_y_);
    motion_ = g_signal_connect(window, "motion-notify-event", G_CALLBACK(OnMotion), this);
    release_ = g_signal_connect(window, "button-release-event", G_CALLBACK(OnRelease), this);
    broken_ = g_signal_connect(window, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
  }
  ~PointerMove() {
    // The window may be going already, its handlers with it.
    for (gulong handler : {motion_, release_, broken_}) {
      if (g_signal_handler_is_connected(window_, handler)) {
        g_signal_handler_disconnect(window_, handler);
      }
    }
    gdk_seat_ungrab(seat_);
  }
  PointerMove(const PointerMove&) = delete;
  PointerMove& operator=(const PointerMove&) = delete;

  // Hands `move` to its window, ending the window's earlier move if any.
  static void Attach(std::unique_ptr<PointerMove> move) {
    GtkWindow* window = move->window_;
    g_object_set_data_full(G_OBJECT(window), kPointerMoveKey, move.release(), [](gpointer data) {
      std::unique_ptr<PointerMove> owned(static_cast<PointerMove*>(data));
    });
  }
  // Ends the move `window` has, if any: its owner lets it go.
  static void End(GtkWindow* window) {
    g_object_set_data(G_OBJECT(window), kPointerMoveKey, nullptr);
  }

 private:
  void Follow(gdouble x_root, gdouble y_root) {
    gtk_window_move(window_, start_x_ + static_cast<gint>(x_root - press_x_),
                    start_y_ + static_cast<gint>(y_root - press_y_));
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<PointerMove*>(data)->Follow(event->x_root, event->y_root);
    return TRUE;
  }
  static gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* move = static_cast<PointerMove*>(data);
    if (event->button != move->button_) return TRUE;
    move->Follow(event->x_root, event->y_root);
    End(move->window_);  // `move` is gone from here on
    return TRUE;
  }
  static gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
    End(static_cast<PointerMove*>(data)->window_);
    return FALSE;
  }

  GtkWindow* window_;
  GdkSeat* seat_;
  guint button_;
  gdouble press_x_, press_y_;       // the pointer at the press, root coordinates
  gint start_x_ = 0, start_y_ = 0;  // the window's position then
  gulong motion_ = 0, release_ = 0, broken_ = 0;
};

void BeginPointerMove(GtkWindow* window, const GdkEvent* event, guint button, gdouble x_root,
                      gdouble y_root) {
  GdkDevice* device = gdk_event_get_device(event);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (device == nullptr || surface == nullptr) return;
  // The window itself takes every motion and release until the button goes up.
  gtk_widget_add_events(GTK_WIDGET(window), GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
  gdk_window_set_events(
      surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) | GDK_POINTER_MOTION_MASK |
                                         GDK_BUTTON_RELEASE_MASK));
  // A move still running would let go of the grab taken below as it ends.
  PointerMove::End(window);
  GdkSeat* seat = gdk_device_get_seat(device);
  if (gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, event, nullptr,
                    nullptr) != GDK_GRAB_SUCCESS) {
    return;
  }
  PointerMove::Attach(std::make_unique<PointerMove>(window, seat, button, x_root, y_root));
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

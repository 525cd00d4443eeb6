/*
 * Drops user input while at least one InputBlocker lives, by putting FilterEvent in front of GTK's
 * event handling. Blockers share one count, so they may nest: input returns when the last is
 * destroyed. The filter stays installed and then passes everything on.
 */
#include "platform/InputBlocker.h"

#include <gtk/gtk.h>

namespace tolvane {
namespace {

int g_depth = 0;
bool g_installed = false;

bool IsUserInput(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      return true;
    default:
      return false;
  }
}

void FilterEvent(GdkEvent* event, gpointer) {
  // Dropped events are not queued for later.
  if (g_depth > 0 && IsUserInput(event->type)) return;
  gtk_main_do_event(event);
}

}  // namespace

InputBlocker::InputBlocker() {
  // GTK installs its own handler at start-up; ours wraps it, once.
  if (!g_installed) {
    gdk_event_handler_set(FilterEvent, nullptr, nullptr);
    g_installed = true;
  }
  ++g_depth;
}

InputBlocker::~InputBlocker() { --g_depth; }

}  // namespace tolvane

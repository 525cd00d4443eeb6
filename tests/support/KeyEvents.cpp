/*
 * Builds a GDK key event by hand and fills in the key, window and device fields a real key press
 * would have.
 */
#include "tests/support/KeyEvents.h"

#include <memory>

#include "base/GObjectPtr.h"

namespace tolvane::test {

GdkEvent* NewKeyEvent(GdkWindow* window, GdkEventType type, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymapKey* entries = nullptr;
  gint n_keys = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &n_keys);
  // The keymap call allocates the array, so this owner frees it on return.
  const std::unique_ptr<GdkKeymapKey[], GFreeDeleter> keys(entries);
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops a window reference, so the event takes its own.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.hardware_keycode = n_keys > 0 ? keys[0].keycode : 0;
  event->key.group = n_keys > 0 ? static_cast<guint8>(keys[0].group) : 0;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  return event;
}

}  // namespace tolvane::test

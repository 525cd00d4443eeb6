#pragma once
// Key events made as the keyboard would make them, for tests that type into
// a window.

#include <gdk/gdk.h>

namespace tolvane::test {

// A new key event of `type` (GDK_KEY_PRESS or GDK_KEY_RELEASE) for `window`
// (which it holds a reference to): `keyval` with its hardware keycode and
// group from the display's keymap, `state`, the current time and the seat's
// keyboard. Free it with gdk_event_free once it is put or dispatched.
GdkEvent* NewKeyEvent(GdkWindow* window, GdkEventType type, guint keyval,
                      GdkModifierType state = GdkModifierType(0));

}  // namespace tolvane::test

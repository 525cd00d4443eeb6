#pragma once
// Moving a window as if its caption bar had been pressed.

typedef struct _GtkWindow GtkWindow;
typedef union _GdkEvent GdkEvent;

namespace tolvane {

// Starts the window manager's move of `window` for the press `event` (any
// button); the window follows the pointer until the button is released. Where
// no window manager runs, GTK moves the window itself.
void BeginCaptionMove(GtkWindow* window, const GdkEvent* event);

}  // namespace tolvane

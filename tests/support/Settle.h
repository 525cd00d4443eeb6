#pragma once
// Waiting for a window to catch up with what a test did to it.

#include <gtkmm/window.h>

namespace tolvane::test {

// Runs the main loop until `window` has drawn a frame after everything queued
// so far (so sizes and places are laid out), the X server has sent back all
// that the requests so far caused, and no event is left, or 2 s pass. A
// window that is not mapped (or none) only has its events handled.
void Settle(Gtk::Window* window);

}  // namespace tolvane::test

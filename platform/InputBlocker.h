#pragma once
// Keeps keyboard and mouse input away from every window while an object of
// this class lives. The capture holds one while the web view is enlarged, so
// nothing the user does can reach the controls between enlarging the view and
// giving it back its size; other events (drawing, the engine's replies, timers,
// the window manager's close request) still run.

namespace tolvane {

class InputBlocker {
 public:
  InputBlocker();
  ~InputBlocker();
  InputBlocker(const InputBlocker&) = delete;
  InputBlocker& operator=(const InputBlocker&) = delete;
};

}  // namespace tolvane

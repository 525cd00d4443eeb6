#pragma once
// Where the web view waits between captures, for both front-ends: in a
// 440 x 181 client area, at (-100, 53) and 50 x 312, left of what can be
// seen. A page is first laid out in a view of this size, so every host of the
// view places it the same way.

namespace tolvane {

// A rectangle in a client area's coordinates.
struct ViewRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The client area the view sits in (the main window's).
inline constexpr int kHostWidth = 440;
inline constexpr int kHostHeight = 181;

// The view's place and size there.
inline constexpr ViewRect kViewPlacement{-100, 53, 50, 312};

}  // namespace tolvane

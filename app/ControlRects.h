#pragma once
// The one table of where the main window's controls sit in its client area
// and how big they are. The window is built from it and its tests check the
// window, the skin and the real program against it, so a control moved here
// is moved everywhere (and a move onto a hole of the skin fails a test).

#include "web_view/ViewPlacement.h"

namespace tolvane {

using ControlRect = ViewRect;

inline constexpr int kClientWidth = kHostWidth;
inline constexpr int kClientHeight = kHostHeight;

// The skin picture, pressed on to move the window.
inline constexpr ControlRect kImage1Rect{0, 0, 438, 181};
// The quality label takes the size of its text; this is the room that text
// takes at 8 points ("JPG 품질 : 85%"), which must lie on the skin.
inline constexpr ControlRect kLblQRect{21, 82, 78, 13};
inline constexpr ControlRect kWBRect = kViewPlacement;
inline constexpr ControlRect kButton1Rect{119, 105, 75, 25};
inline constexpr ControlRect kTxtURLRect{63, 49, 281, 19};
inline constexpr ControlRect kBarQRect{119, 74, 217, 29};
inline constexpr ControlRect kBtEndRect{38, 105, 75, 25};
inline constexpr ControlRect kPbStatRect{200, 109, 129, 17};

// The point a click on a control lands on.
struct ControlPoint {
  int x = 0;
  int y = 0;
};
constexpr ControlPoint CentreOf(ControlRect r) {
  return {r.left + r.width / 2, r.top + r.height / 2};
}

// The controls drawn over the skin, each named as in the window: every one of
// them must sit wholly on the skin's drawn panel.
struct NamedControlRect {
  const char* name;
  ControlRect rect;
};
inline constexpr NamedControlRect kControlsOnSkin[] = {
    {"lblQ", kLblQRect}, {"Button1", kButton1Rect}, {"txtURL", kTxtURLRect},
    {"barQ", kBarQRect}, {"btEnd", kBtEndRect},     {"pbStat", kPbStatRect},
};

}  // namespace tolvane

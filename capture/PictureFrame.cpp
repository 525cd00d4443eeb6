/*
 * Cuts a rectangle out of a picture and surrounds it with an even margin, in a new bitmap that
 * leaves the source unchanged.
 */
#include "capture/PictureFrame.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "capture/Messages.h"

namespace tolvane {

Result<PageBitmap> FramePicture(const PageBitmap& picture, const PictureFrame& frame) {
  // A clip width of zero or less takes the whole picture, and the other clip fields are then
  // ignored.
  const int cw = frame.clip_width > 0 ? frame.clip_width : picture.width();
  const int ch = frame.clip_width > 0 ? frame.clip_height : picture.height();
  const int cx = frame.clip_width > 0 ? frame.clip_x : 0;
  const int cy = frame.clip_width > 0 ? frame.clip_y : 0;
  if (cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || cx + cw > picture.width() ||
      cy + ch > picture.height()) {
    return messages::FrameOutsidePicture(cx, cy, cw, ch);
  }
  auto framed = TOLVANE_TRY(PageBitmap::Create(cw + 2 * frame.margin, ch + 2 * frame.margin));
  // The opaque case forces full alpha, whatever the colour's top byte holds.
  const uint32_t fill = frame.margin_transparent ? 0u : 0xff000000u | frame.margin_color;
  for (int y = 0; y < framed.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(framed.Row(y));
    const bool inside = y >= frame.margin && y < frame.margin + ch;
    if (!inside) {
      std::fill(row, row + framed.width(), fill);
      continue;
    }
    std::fill(row, row + frame.margin, fill);
    // With margin 5 and a clip 50 high at y 20, output rows 5 to 54 take picture rows 20 to 69.
    std::memcpy(row + frame.margin,
                picture.Row(cy + y - frame.margin) + 4 * static_cast<size_t>(cx),
                4 * static_cast<size_t>(cw));
    std::fill(row + frame.margin + cw, row + framed.width(), fill);
  }
  return framed;
}

}  // namespace tolvane

#pragma once
// What of the drawn view becomes the picture: a part of it, in a margin.

#include <cstdint>

#include "base/PageBitmap.h"
#include "base/Result.h"

namespace tolvane {

// What of the drawn view becomes the picture, in device pixels: a part of it
// (an element's box; a clip width of 0 keeps the whole view), with a margin
// of one colour around it (0xRRGGBB).
struct PictureFrame {
  int clip_x = 0;
  int clip_y = 0;
  int clip_width = 0;
  int clip_height = 0;
  int margin = 0;
  std::uint32_t margin_color = 0xffffff;
  // The margin is transparent instead (a picture with its background left out).
  bool margin_transparent = false;
  bool empty() const { return clip_width == 0 && margin == 0; }
};

// `picture` cut to the frame's clip and set in its margin.
Result<PageBitmap> FramePicture(const PageBitmap& picture, const PictureFrame& frame);

}  // namespace tolvane

#pragma once
// Draws the web view into a bitmap and writes it as a baseline JPEG file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/PageBitmap.h"
#include "base/Result.h"

namespace tolvane {

class WebView;

// Reports a progress milestone (0 to 100).
using ProgressFn = std::function<void(int)>;

// How long each stage of a capture took, for the benchmark and the command line.
struct StageTimes {
  std::chrono::microseconds load{0};
  std::chrono::microseconds measure{0};
  std::chrono::microseconds draw{0};
  std::chrono::microseconds encode{0};
  std::chrono::microseconds write{0};
};

// Takes drawn pictures to be encoded and written later, elsewhere: the
// command line hands them to a worker thread while the next page loads.
class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // Takes `picture` to be written to `fileName` at `quality`; the sink
  // reports how that went itself.
  virtual void Take(PageBitmap picture, const std::string& fileName, int quality) = 0;
};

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
  bool empty() const { return clip_width == 0 && margin == 0; }
};

// `picture` cut to the frame's clip and set in its margin.
Result<PageBitmap> FramePicture(const PageBitmap& picture, const PictureFrame& frame);

// Encodes `picture` at `quality` and replaces `fileName` with the result,
// recording the time of each step in `times` when given.
Status WriteJpegFile(const PageBitmap& picture, const std::string& fileName, int quality,
                     StageTimes* times = nullptr);

// Draws `browser`'s view (source size) into a bitmap, copies it to a bitmap of
// the target size, encodes that at `quality` and replaces `fileName` with the
// result. Reports 70 once drawn and copied and 95 once the file is on disk.
// Any failure is returned and leaves an existing file untouched. With a
// `sink`, the picture goes to it once drawn, and encoding and writing are
// the sink's. Sizes are the view's in CSS pixels; the bitmaps hold its
// device pixels. A `frame`, when given and not empty, is applied to the
// target bitmap before it is encoded.
Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, int quality,
                        const ProgressFn& progress, StageTimes* times = nullptr,
                        PictureSink* sink = nullptr, const PictureFrame* frame = nullptr);

}  // namespace tolvane

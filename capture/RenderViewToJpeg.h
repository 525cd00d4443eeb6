#pragma once
// The window's last step of a capture: draws the enlarged web view into a
// bitmap and writes it as a baseline JPEG file.

#include <string>

#include "base/PageBitmap.h"
#include "base/Result.h"
#include "capture/PageCapture.h"

namespace tolvane {

class WebView;

// Encodes `picture` at `quality` and replaces `fileName` with the result,
// recording the time of each step in `times` when given.
Status WriteJpegFile(const PageBitmap& picture, const std::string& fileName, int quality,
                     StageTimes* times = nullptr);

// Draws `browser`'s view (source size) into a bitmap, encodes that at
// `quality` and replaces `fileName` with the result. The target size must be
// the source size: the picture is not scaled (kInvalidArgument otherwise).
// Reports 70 once drawn and 95 once the file is on disk. Any failure is
// returned and leaves an existing file untouched. Sizes are the view's in
// CSS pixels; the bitmap holds its device pixels. `times`, when given, gets
// the draw, encode and write times.
Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, int quality,
                        const ProgressFn& progress, StageTimes* times = nullptr);

}  // namespace tolvane

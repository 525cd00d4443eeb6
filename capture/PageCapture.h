#pragma once
// The capture sequence: load the address in the web view, take away the
// body's scroll bars and border, enlarge the view to the page plus a margin,
// draw and write the picture, and give the view its size back.
//
// Front-ends (the window, the command line) run it and tell the user how it
// went; it knows nothing of widgets.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "capture/RenderViewToJpeg.h"
#include "platform/Result.h"

namespace tolvane {

class WebView;

// The margin added to each side of the page's extent.
constexpr int kPageMargin = 50;
// libjpeg's largest picture side.
constexpr int kMaxJpegSide = 65500;
// The largest picture, in pixels, the program holds in memory at once
// (about 1.2 GB as a 32-bit bitmap).
constexpr long long kMaxPicturePixels = 300'000'000;

struct CaptureOptions {
  // How long the page may take to load.
  std::chrono::milliseconds load_limit{60000};
  // When positive, the page is laid out this wide before it is measured;
  // otherwise it is measured in the view as it stands.
  int layout_width = 0;
  // When given, takes the drawn picture to encode and write it itself; the
  // capture then ends once the picture is drawn and the view restored.
  PictureSink* sink = nullptr;
};

struct CaptureCallbacks {
  ProgressFn progress;            // milestones 10, 30, 50, 70, 95, 100
  std::function<int()> quality;   // read once the page has been measured
};

struct CaptureReport {
  int width = 0;   // of the picture written
  int height = 0;
  StageTimes times;
};

// Captures `address` into `fileName`. On failure nothing is written and an
// existing file is left as it was; the view gets its size back in every case.
Result<CaptureReport> CapturePage(WebView& wb, const std::string& address,
                                  const std::string& fileName, const CaptureCallbacks& callbacks,
                                  const CaptureOptions& options = {});

// The message for a picture that is too large to be made, or none when the
// size can be captured.
std::optional<Error> CheckPictureSize(long long width, long long height);

}  // namespace tolvane

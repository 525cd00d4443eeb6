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

#include "base/Result.h"
#include "capture/RenderViewToJpeg.h"
#include "codec/JpegEncoder.h"

namespace tolvane {

class WebView;

// The margin added to each side of the page's extent.
constexpr int kPageMargin = 50;
// The largest picture, in pixels, the program holds in memory at once
// (about 1.2 GB as a 32-bit bitmap).
constexpr long long kMaxPicturePixels = 300'000'000;

// How the picture's extent is found once the page has loaded.
enum class Measure {
  // The window's rule: the height at the view's width, then the width at
  // that height, each plus `margin`.
  kWindow,
  // The document's whole extent at the layout viewport's width, plus `margin`
  // on each side.
  kDocument,
};

struct CaptureOptions {
  // How long the page may take to load.
  std::chrono::milliseconds load_limit{60000};
  // The layout viewport: the view's size while the page loads, and what
  // viewport-relative sizes (vh, innerHeight) refer to. Zero for a side keeps
  // the view's size as it stands (the window's 50 x 312).
  int viewport_width = 0;
  int viewport_height = 0;
  Measure measure = Measure::kWindow;
  // Added to each side of the page's extent (the window's 50).
  int margin = kPageMargin;
  // The longest side the output format can hold (JPEG's 65,500); 0 when only
  // the memory limit applies.
  int max_side = kMaxJpegSide;
  // Runs once the page has loaded and before it is measured: the command
  // line's page options. An error ends the capture with it.
  std::function<Status(WebView&)> prepare;
  // When not empty, the picture is the box of the first element this CSS
  // selector matches, measured once the view has the page's whole extent.
  std::string selector;
  // When given, takes the drawn picture to encode and write it itself; the
  // capture then ends once the picture is drawn and the view restored.
  PictureSink* sink = nullptr;
};

struct CaptureCallbacks {
  ProgressFn progress;           // milestones 10, 30, 50, 70, 95, 100
  std::function<int()> quality;  // read once the page has been measured
};

struct CaptureReport {
  int width = 0;  // of the picture written
  int height = 0;
  StageTimes times;
};

// Captures `address` into `fileName`. On failure nothing is written and an
// existing file is left as it was; the view gets its size back in every case.
Result<CaptureReport> CapturePage(WebView& wb, const std::string& address,
                                  const std::string& fileName, const CaptureCallbacks& callbacks,
                                  const CaptureOptions& options = {});

// Fails with the message for a picture (in device pixels) that is too large
// to be made: longer than `max_side` on a side (0: no such limit), wider than
// one snapshot, or more pixels than the program holds.
Status CheckPictureSize(long long width, long long height, int max_side = kMaxJpegSide);

}  // namespace tolvane

#pragma once
// The capture sequence: load the address in the web view, take away the
// body's scroll bars and border, enlarge the view to the page plus a margin,
// draw the picture, and give the view its size back.
//
// It ends at the picture: the front-ends (the window, the command line, the
// service) encode and write it, each its own way. It knows nothing of
// widgets, files or formats beyond the longest side a format can hold.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/PageBitmap.h"
#include "base/Result.h"
#include "capture/PictureFrame.h"
#include "codec/JpegEncoder.h"

namespace tolvane {

class WebView;

// The margin added to each side of the page's extent.
constexpr int kPageMargin = 50;
// The largest picture, in pixels, the program holds in memory at once
// (about 1.2 GB as a 32-bit bitmap).
constexpr long long kMaxPicturePixels = 300'000'000;

// A reader's view of a page: the layout viewport of the command line's
// pictures, and the one the window's rule lays a fluid page out in.
constexpr int kReaderViewWidth = 1280;
constexpr int kReaderViewHeight = 720;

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

// A rectangle of the page in CSS pixels from its top left corner.
struct CssRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How the picture's extent is found once the page has loaded.
enum class Measure {
  // The window's rule. The page loads in the layout viewport and is then
  // laid out in the window's view (`window_view_width` x
  // `window_view_height`, the window's 50 x 312). A page of fixed width, whose content is as high
  // and whose
  // widest box is as wide there as in the layout viewport, is measured
  // there: the height at the view's width, then the width at that height,
  // each plus `margin`. A page whose layout follows the view's width (a
  // fluid page) would take its narrowest shape there, so it is loaded
  // again in the layout viewport (its scripts may keep what they did in the
  // narrow view) and measured as kDocument measures it, without a margin:
  // as a reader sees it. Without a layout viewport every page is taken as
  // one of fixed width.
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
  // The window's rule: the view a page of fixed width is laid out and
  // measured in, and the size the view is given back after the capture.
  // Zero for a side takes the view's size as the capture starts.
  int window_view_width = 0;
  int window_view_height = 0;
  Measure measure = Measure::kWindow;
  // Added to each side of the page's extent (the window's 50).
  int margin = kPageMargin;
  // The longest side the output format can hold (JPEG's 65,500), and the
  // format's name for the message; 0 when only the memory limit applies.
  int max_side = kMaxJpegSide;
  const char* max_side_format = "JPEG";
  // When set, the page is this HTML, loaded with the address as its base
  // address instead of from the address.
  std::shared_ptr<const std::string> html;
  // Runs before the page loads, with the address: the view's settings for
  // this page (the command line's page options). An error ends the capture.
  std::function<Status(WebView&, const std::string& address)> before_load;
  // Runs once the page has loaded and before it is measured: the command
  // line's page options. An error ends the capture with it.
  std::function<Status(WebView&)> prepare;
  // What of the page becomes the picture, for the document's rule: all of
  // it, the box of the first element `selector` matches (measured once the
  // view has the page's whole extent), the rectangle `clip` of the page, or
  // the layout viewport as it stands (`viewport_only`, the first screen).
  std::string selector;
  std::optional<CssRect> clip;
  bool viewport_only = false;
  // The margin is left transparent: the view draws no background of its own.
  bool transparent = false;
};

struct CaptureReport {
  int width = 0;  // of the picture, in device pixels
  int height = 0;
  // The window's rule found the page fluid and measured it as a reader sees it.
  bool fluid = false;
  StageTimes times;
  // What was wrong with the page's certificate when its errors were let
  // through ("self-signed"); empty when it was verified, or for no https.
  std::string certificate_problems;
};

// What a capture hands up: the framed picture and how it went.
struct CapturedPicture {
  PageBitmap picture;
  CaptureReport report;
};

// One capture in its steps, for a front-end that draws the enlarged view
// itself (the window's RenderViewToJpeg) or wants the steps apart:
//   Enlarge (10, 30, 50), Draw (70), Restore (100).
// Once Enlarge has loaded the page, the view starts leaving it when the
// object goes, however the capture ended (the view's next load waits until
// it has); the view gets its size back by then at the latest.
class PageCapture {
 public:
  // `progress` gets the milestones; `options` must outlive the object.
  PageCapture(WebView& wb, const CaptureOptions& options, ProgressFn progress = {});
  ~PageCapture();
  PageCapture(const PageCapture&) = delete;
  PageCapture& operator=(const PageCapture&) = delete;

  // Loads `address`, runs the options' prepare step, measures the page and
  // gives the view the page's whole extent (checked against the picture's
  // limits first). From here until Restore no user input reaches a window.
  Status Enlarge(const std::string& address);
  // The enlarged view drawn and cut to its frame: the picture, in device
  // pixels.
  Result<PageBitmap> Draw();
  // The capture is done with the page: the view starts leaving it (as when
  // the object goes) and gets the size it had before the capture, without
  // waiting for a page to follow the size. Once the picture is drawn a page
  // process that ends does not undo it.
  void Restore();

  // The frame Draw cuts the picture to (empty for the window's measure).
  const PictureFrame& frame() const { return frame_; }
  // The stage times and, once enlarged, the picture's size.
  CaptureReport& report() { return report_; }

 private:
  struct Held;

  // Loads the address in the view as it stands and runs the options' hooks.
  Status LoadAndPrepare(const std::string& address);

  void Milestone(int position) const {
    if (progress_) progress_(position);
  }

  WebView& wb_;
  const CaptureOptions& options_;
  ProgressFn progress_;
  CaptureReport report_;
  PictureFrame frame_;
  // The picture's width in CSS pixels once enlarged: the view's, or more
  // where the page scrolls sideways past it.
  int picture_width_ = 0;
  std::unique_ptr<Held> held_;
};

// The whole capture of `address` in one call: the framed picture and its
// report. The view has its size back and is leaving the page when it
// returns, whatever happened.
Result<CapturedPicture> CapturePage(WebView& wb, const std::string& address,
                                    const CaptureOptions& options = {},
                                    const ProgressFn& progress = {});

// Fails with the message for a picture (in device pixels) that is too large
// to be made: longer than `max_side` on a side (0: no such limit; `format`
// names whose limit it is), wider than one snapshot, or more pixels than the
// program holds.
Status CheckPictureSize(long long width, long long height, int max_side = kMaxJpegSide,
                        const char* format = "JPEG");

}  // namespace tolvane

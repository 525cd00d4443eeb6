#pragma once
// In-process helpers for tests that capture pages through the real engine:
// a shown window holding a web view placed as in the main window, checks on
// the pictures a capture writes (decoded by tests/support/JpegDecode.h), and
// scratch folders.
//
// Everything here runs on the test's thread and needs a display (tests that
// use it are registered with DISPLAY).

#include <gtkmm/layout.h>
#include <gtkmm/window.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "capture/PageCapture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JpegDecode.h"
#include "web_view/ViewPlacement.h"
#include "web_view/WebView.h"

namespace tolvane::test {

// The web view's place and size in the main window while it waits.
inline constexpr int kViewLeft = kViewPlacement.left;
inline constexpr int kViewTop = kViewPlacement.top;
inline constexpr int kViewWidth = kViewPlacement.width;
inline constexpr int kViewHeight = kViewPlacement.height;

// Sets up gtkmm's wrappers over a GTK that is already initialised; done by
// CaptureWindow, needed before any other gtkmm widget.
void InitToolkitWrappers();

// A window with a Gtk::Layout and a WebView placed as the main window has it
// (kViewPlacement, outside the visible area). Shown and mapped once
// the constructor returns.
class CaptureWindow {
 public:
  // The view runs on an engine with `engine`'s options (a memory limit).
  explicit CaptureWindow(const EngineOptions& engine = {});
  ~CaptureWindow();
  CaptureWindow(const CaptureWindow&) = delete;
  CaptureWindow& operator=(const CaptureWindow&) = delete;

  WebView& view() { return view_; }
  Gtk::Window& window() { return window_; }

  // What one capture reported along the way.
  struct Run {
    Result<CaptureReport> result = MakeError(ErrorKind::kInvalidArgument, "not run");
    std::vector<int> milestones;
  };
  // CaptureToJpeg on this window's view, recording the milestones.
  Run Capture(const std::string& address, const std::filesystem::path& file, int quality = 85,
              const CaptureOptions& options = DefaultOptions());

  // A 20 s load limit: fixture pages load in well under that.
  static CaptureOptions DefaultOptions();

 private:
  Gtk::Window window_;
  Gtk::Layout layout_;
  WebView view_;
};

// Captures `address` into `file` at `quality`: the page enlarged in `view`
// (PageCapture), drawn and written with the window's steps (RenderViewToJpeg)
// where the picture is the whole view, or drawn by the core and written as
// a JPEG where it is not (a page wider than the view, a selector's box, the
// document rule's margin); the view's size given back; the milestones go to
// `progress`.
Result<CaptureReport> CaptureToJpeg(WebView& view, const std::string& address,
                                    const std::filesystem::path& file, int quality,
                                    const CaptureOptions& options, const ProgressFn& progress = {});

// "a capture of W x H", or the error's text: what a check says of a result.
std::string DescribeCapture(const Result<CaptureReport>& result);

// True when every channel of `a` is within `tolerance` of `b`'s.
bool Near(Rgb a, Rgb b, int tolerance);
// "#rrggbb".
std::string ToHex(Rgb c);
// The largest channel difference between `a` and `b`.
int Distance(Rgb a, Rgb b);

// The checks a test makes on a picture, as one failure message each; empty
// when the picture matches. Blocks are sampled at a few points well inside
// them (the JPEG's 8x8/16x16 blocks blur their edges).
std::vector<std::string> CheckBlocks(const DecodedJpeg& picture, std::span<const Block> blocks,
                                     int tolerance = 24);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file (empty when it cannot be read).
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tolvane::test

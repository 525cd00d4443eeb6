/*
 * Hosts a web view in a test window, captures pages from it to JPEG files, and gives tests the
 * means to judge the results. A capture enlarges the view to suit the page, draws and writes the
 * picture, then restores the view; the first step that fails ends it with that step's error.
 * Colours are compared at sample points, and files are read, written and listed through small
 * helpers around a temporary directory that lasts as long as its object.
 */
#include "tests/support/CaptureHarness.h"

#include <glib.h>
#include <gtkmm/main.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/MainLoopWait.h"
#include "capture/RenderViewToJpeg.h"

namespace tolvane::test {

void InitToolkitWrappers() {
  // The test's main has initialised GTK itself; gtkmm's wrappers still need
  // setting up once before the first widget.
  Gtk::Main::init_gtkmm_internals();
}

// The comma expression sets up the wrappers before window_ is constructed; a call in the body
// would come after the members are built.
CaptureWindow::CaptureWindow(const EngineOptions& engine)
    : window_((InitToolkitWrappers(), Gtk::WINDOW_TOPLEVEL)), view_(engine) {
  window_.set_title("tolvane capture test");
  window_.set_default_size(kHostWidth, kHostHeight);
  window_.move(0, 0);
  layout_.set_size(kHostWidth, kHostHeight);
  window_.add(layout_);
  Gtk::Widget* web = Glib::wrap(view_.widget());
  // A Gtk::Layout gives a child the size it requests, so this fixes the view's allocation, whose
  // height the wait below checks.
  web->set_size_request(kViewWidth, kViewHeight);
  layout_.put(*web, kViewLeft, kViewTop);
  window_.show_all();
  WaitUntil([web] { return web->get_mapped() && web->get_allocated_height() == kViewHeight; },
            std::chrono::seconds(10));
  if (!web->get_mapped()) throw std::runtime_error("the test window was never mapped");
}

CaptureWindow::~CaptureWindow() {
  window_.hide();
  // The view belongs to the layout's widget tree as well; take it out before
  // our WebView member lets its reference go.
  layout_.remove(*Glib::wrap(view_.widget()));
}

CaptureOptions CaptureWindow::DefaultOptions() {
  CaptureOptions options;
  options.load_limit = std::chrono::seconds(20);
  return options;
}

// The progress callback holds a reference to the local run, so it may only be called while
// CaptureToJpeg is running. Milestones reported before a failure are kept beside the error.
CaptureWindow::Run CaptureWindow::Capture(const std::string& address,
                                          const std::filesystem::path& file, int quality,
                                          const CaptureOptions& options) {
  Run run;
  run.result = CaptureToJpeg(view_, address, file, quality, options,
                             [&run](int position) { run.milestones.push_back(position); });
  return run;
}

Result<CaptureReport> CaptureToJpeg(WebView& view, const std::string& address,
                                    const std::filesystem::path& file, int quality,
                                    const CaptureOptions& options, const ProgressFn& progress) {
  PageCapture capture(view, options, progress);
  TOLVANE_TRY(capture.Enlarge(address));
  // The report's width is compared in device pixels: a view 800 wide at scale factor 2 matches a
  // report of 1600, while a report of 2400 takes the other branch. Both values are meaningful only
  // after Enlarge.
  if (capture.frame().empty() &&
      capture.report().width == view.sizer().Width() * view.sizer().ScaleFactor()) {
    // The picture is the enlarged view: the window's steps.
    const int height = view.sizer().Height();
    const int width = view.sizer().Width();
    TOLVANE_TRY(RenderViewToJpeg(&view, file.string(), height, width, height, width, quality,
                                 progress, &capture.report().times));
  } else {
    // A picture wider than the view, or cut to a frame: the core draws it.
    const PageBitmap picture = TOLVANE_TRY(capture.Draw());
    TOLVANE_TRY(WriteJpegFile(picture, file.string(), quality, &capture.report().times));
  }
  // Restoring waits until the picture is written, because the sizes and the drawing above depend
  // on the enlarged view.
  capture.Restore();
  return capture.report();
}

std::string DescribeCapture(const Result<CaptureReport>& result) {
  return result.ok() ? "a capture of " + std::to_string(result.value().width) + " x " +
                           std::to_string(result.value().height)
                     : result.error().Describe();
}

// The largest difference in one channel, not the sum: (200, 10, 30) and (190, 14, 30) are 10
// apart, so they are near at tolerance 10 but not at 9.
int Distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

bool Near(Rgb a, Rgb b, int tolerance) { return Distance(a, b) <= tolerance; }

std::string ToHex(Rgb c) {
  // Room for the hash, six digits and the closing null, which holds while each channel is 0 to
  // 255.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Gathers every mismatch instead of stopping at the first, up to five per block; an empty list
// means that all points matched.
std::vector<std::string> CheckBlocks(const DecodedJpeg& picture, std::span<const Block> blocks,
                                     int tolerance) {
  std::vector<std::string> failures;
  for (const Block& block : blocks) {
    // The centre and four points a quarter of the way in from each corner,
    // each a 5 x 5 mean.
    const int xs[] = {block.x + block.width / 2, block.x + block.width / 4,
                      block.x + block.width * 3 / 4};
    // Integer division picks the points: y 100 with height 40 gives 120, 110 and 130.
    const int ys[] = {block.y + block.height / 2, block.y + block.height / 4,
                      block.y + block.height * 3 / 4};
    const std::pair<int, int> points[] = {
        {xs[0], ys[0]}, {xs[1], ys[1]}, {xs[2], ys[1]}, {xs[1], ys[2]}, {xs[2], ys[2]}};
    for (auto [x, y] : points) {
      // The mean covers x - 2 to x + 2, so x + 3 is its exclusive edge. In a picture 100 wide, 97
      // is the last x accepted.
      if (x - 2 < 0 || y - 2 < 0 || x + 3 > picture.width || y + 3 > picture.height) {
        failures.push_back("point (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") is outside the " + std::to_string(picture.width) + " x " +
                           std::to_string(picture.height) + " picture");
        continue;
      }
      const Rgb got = picture.Mean(x - 2, y - 2, 5, 5);
      if (!Near(got, block.color, tolerance)) {
        failures.push_back("at (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                           ToHex(got) + ", expected " + ToHex(block.color));
      }
    }
  }
  return failures;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  // g_mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (g_mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, a failed removal is ignored rather than thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets tests compare the names with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty string as an empty file.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since the stream stays in its failed state through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tolvane::test

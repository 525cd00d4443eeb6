// The real program, started as a user starts it, on the test's own X display
// (no window manager), driven with xdotool: its outline on the screen, moving
// it by the picture, and the ways to end it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ControlRects.h"
#include "app/WindowRegion.h"
#include "base/GObjectPtr.h"
#include "platform/BmpImage.h"
#include "resources/Resources.h"
#include "tests/support/XDriver.h"

// After the program's own headers: Xlib defines macros such as Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

constexpr const char* kTitle = "Tolvane";
constexpr int kWidth = kClientWidth;
constexpr int kHeight = kClientHeight;

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << "(" << p.x << "," << p.y << ")";
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  GBytesPtr a_bytes(gdk_pixbuf_read_pixel_bytes(a));
  GBytesPtr b_bytes(gdk_pixbuf_read_pixel_bytes(b));
  return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) &&
         gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
         g_bytes_equal(a_bytes.get(), b_bytes.get());
}

// The skin as the program is built with it: which pixels are drawn.
class Skin {
 public:
  Skin() {
    const std::string bmp = ReadResource(kSkinResource);
    auto decoded = DecodeBmp32(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
    if (!decoded.ok()) return;
    picture_ = std::move(decoded).value();
    key_ = PixelAt(picture_.get(), 0, 0);
  }
  bool ok() const { return static_cast<bool>(picture_); }
  int width() const { return cairo_image_surface_get_width(picture_.get()); }
  int height() const { return cairo_image_surface_get_height(picture_.get()); }
  // Drawn: part of the window. Anything beyond the picture is not.
  bool Drawn(int x, int y) const {
    return x >= 0 && y >= 0 && x < width() && y < height() && !(Color(x, y) == key_);
  }
  Rgb Color(int x, int y) const { return PixelAt(picture_.get(), x, y); }

 private:
  CairoSurfacePtr picture_;
  Rgb key_;
};

class RealProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = XOpenDisplay(nullptr);
    // A window of a program that has just ended may be gone by the time it is
    // asked about; that must not end the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr) << "no X display";
    ASSERT_TRUE(skin_.ok());
    program_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{TOLVANE_BINARY_DIR "/bin/tolvane"});
    ASSERT_TRUE(program_->started());
    const auto window = test::WaitForWindow(kTitle, 30s, program_->pid());
    ASSERT_TRUE(window) << "the window did not appear";
    window_ = *window;
    // The window takes its outline as it is created; wait until it has it.
    ASSERT_TRUE(WaitFor([&] { return ShapeRectangles().size() > 1; }, 10s));
  }

  void TearDown() override { program_.reset(); }

  Point Position() {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // Whether no program holds the pointer. A move holds it until the program
  // has taken in the release; a press that comes before that goes to the
  // move, not to the picture, and starts nothing.
  bool PointerFree() {
    const int grabbed = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync,
                                     GrabModeAsync, None, None, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XFlush(display_);
    return grabbed == GrabSuccess;
  }

  // Waits until the window is at `where` (a move ends a little after the release).
  Point SettleAt(Point where) {
    WaitFor([&] { return Position() == where; }, 2s);
    return Position();
  }

  // A picture of the window's place on the screen, or null.
  GObjectPtr<GdkPixbuf> TakeShot() {
    const std::filesystem::path shot = std::filesystem::temp_directory_path() /
                                       ("tolvane-window-" + std::to_string(getpid()) + ".png");
    const test::CommandOutput taken =
        test::RunCommand({TOLVANE_BINARY_DIR "/bin/tolvane-xshot", shot.string(), "0", "0",
                          std::to_string(kWidth), std::to_string(kHeight)});
    if (taken.status != 0) return {};
    GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(shot.c_str(), nullptr));
    std::filesystem::remove(shot);
    return picture;
  }

  std::vector<XRectangle> ShapeRectangles() {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window_, ShapeBounding, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + (rects ? count : 0));
    if (rects) XFree(rects);
    return out;
  }

  // Waits for the program to end and expects a clean exit, within 5 seconds.
  void ExpectCleanExit() {
    const auto status = program_->WaitForExit(5s);
    ASSERT_TRUE(status) << "the program was still running 5 s later";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << test::DescribeWaitStatus(*status);
  }

  static Display* display_;
  Skin skin_;
  std::unique_ptr<test::ChildProcess> program_;
  Window window_ = 0;
};

Display* RealProgramTest::display_ = nullptr;

TEST_F(RealProgramTest, OpensBorderlessAtTheTopLeftInItsSize) {
  EXPECT_EQ(Position(), (Point{0, 0}));
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display_, window_, &root, &x, &y, &width, &height, &border, &depth);
  EXPECT_EQ(width, unsigned(kWidth));
  EXPECT_EQ(height, unsigned(kHeight));
  EXPECT_EQ(border, 0u);
}

TEST_F(RealProgramTest, OutlineIsTheSkinsDrawnPixels) {
  std::vector<bool> inside(kWidth * kHeight, false);
  for (const XRectangle& r : ShapeRectangles()) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) inside[y * kWidth + x] = true;
      }
    }
  }
  int mismatches = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (inside[y * kWidth + x] != skin_.Drawn(x, y) && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y
                      << (skin_.Drawn(x, y) ? " is drawn but cut away" : " is cut but kept");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = kImage1Rect.width; x < kWidth; ++x)
      EXPECT_FALSE(inside[y * kWidth + x]) << x << "," << y;
  }
}

// On the screen: the desktop (black on this display) shows through wherever
// the skin has its key colour, and the skin itself wherever no control is.
TEST_F(RealProgramTest, ScreenShowsTheSkinAndTheDesktopThroughItsHoles) {
  // Drawn once it has been exposed: take pictures until two in a row are the
  // same, so the one checked is the window as it stays.
  GObjectPtr<GdkPixbuf> picture;
  ASSERT_TRUE(WaitFor(
      [&] {
        GObjectPtr<GdkPixbuf> next = TakeShot();
        const bool stable = picture && next && SamePixels(picture.get(), next.get());
        picture = std::move(next);
        return stable;
      },
      10s))
      << "the window's picture never stopped changing";
  ASSERT_EQ(gdk_pixbuf_get_width(picture.get()), kWidth);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture.get());
  const int stride = gdk_pixbuf_get_rowstride(picture.get());
  const int channels = gdk_pixbuf_get_n_channels(picture.get());
  auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return Rgb{p[0], p[1], p[2]};
  };

  // Where the controls are drawn (the progress bar is hidden, so not there),
  // one pixel wider each way; nothing may be drawn on the skin outside them.
  const ControlRect controls[] = {kLblQRect, kTxtURLRect, kBarQRect, kBtEndRect, kButton1Rect};
  auto under_control = [&](int x, int y) {
    for (const ControlRect& b : controls) {
      if (x >= b.left - 1 && x <= b.left + b.width && y >= b.top - 1 && y <= b.top + b.height)
        return true;
    }
    return false;
  };

  int holes_wrong = 0, skin_wrong = 0, skin_checked = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!skin_.Drawn(x, y)) {
        if (!(at(x, y) == Rgb{0, 0, 0}) && ++holes_wrong <= 5) {
          ADD_FAILURE() << "the desktop does not show at " << x << "," << y;
        }
      } else if (!under_control(x, y)) {
        ++skin_checked;
        if (!(at(x, y) == skin_.Color(x, y)) && ++skin_wrong <= 5) {
          ADD_FAILURE() << "the skin is not shown as it is at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(holes_wrong, 0);
  EXPECT_EQ(skin_wrong, 0);
  EXPECT_GT(skin_checked, kWidth * kHeight / 4);
}

struct PressCase {
  const char* name;
  ControlPoint at;  // in the window
  int button;
  std::vector<std::string> modifiers;
  bool moves;
};

class PressAndDragTest : public RealProgramTest, public ::testing::WithParamInterface<PressCase> {
 protected:
  // Drags by (dx, dy) from the case's point, and waits until the program has
  // let the pointer go: the drag has then ended for it too.
  void Drag(int dx, int dy) {
    const PressCase& c = GetParam();
    const Point from = Position();
    ASSERT_TRUE(test::DragBy(from.x + c.at.x, from.y + c.at.y, dx, dy, 12, c.button, c.modifiers));
    ASSERT_TRUE(WaitFor([&] { return PointerFree(); }, 10s)) << "the pointer was never let go";
  }
};

// A press on the picture moves the window with the pointer until the button
// is released, whatever the button and the keys held; a press on a control
// does not.
TEST_P(PressAndDragTest, MovesTheWindowOnlyFromThePicture) {
  const PressCase& c = GetParam();
  if (c.moves) {
    ASSERT_TRUE(skin_.Drawn(c.at.x, c.at.y)) << "the press must land on the picture";
  }
  const Point start = Position();
  ASSERT_NO_FATAL_FAILURE(Drag(120, 80));
  const Point expected = c.moves ? Point{start.x + 120, start.y + 80} : start;
  EXPECT_EQ(SettleAt(expected), expected);
  if (!c.moves) {
    // Still where it was a moment later, and still running: a move would
    // follow the release within this time (see SettleAt).
    EXPECT_FALSE(WaitFor([&] { return !(Position() == start); }, 200ms));
    EXPECT_EQ(Position(), start);
    EXPECT_TRUE(program_->running());
    return;
  }
  // And back again from the new place.
  ASSERT_NO_FATAL_FAILURE(Drag(-120, -80));
  EXPECT_EQ(SettleAt(start), start);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, PressAndDragTest,
    ::testing::Values(PressCase{"FigureLeftButton", {390, 110}, 1, {}, true},
                      PressCase{"PanelRightButton", {25, 145}, 3, {}, true},
                      PressCase{"PanelMiddleButton", {25, 145}, 2, {}, true},
                      PressCase{"FigureWithCtrl", {390, 110}, 1, {"ctrl"}, true},
                      PressCase{"FigureWithShiftAlt", {390, 110}, 1, {"shift", "alt"}, true},
                      PressCase{"FigureBackButton", {390, 110}, 8, {}, true},
                      PressCase{"WhereTheHiddenProgressBarIs", CentreOf(kPbStatRect), 1, {}, true},
                      PressCase{"QualityLabel", CentreOf(kLblQRect), 1, {}, false},
                      PressCase{"QualityLabelRightButton", CentreOf(kLblQRect), 3, {}, false},
                      PressCase{"AddressBox", CentreOf(kTxtURLRect), 1, {}, false},
                      PressCase{"SaveButtonReleasedOutside", CentreOf(kButton1Rect), 1, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealProgramTest, AddressBoxOffersTheSamplePage) {
  ASSERT_TRUE(test::Xdo({"windowfocus", std::to_string(window_)}));
  ASSERT_TRUE(test::PressKeys({"ctrl+a", "ctrl+c"}));
  const GCharPtr path(
      g_canonicalize_filename(TOLVANE_BINARY_DIR "/share/tolvane/sample.html", nullptr));
  const std::string expected = GCharPtr(g_filename_to_uri(path.get(), nullptr, nullptr)).get();
  std::string copied;
  WaitFor(
      [&] {
        copied = test::RunCommand({"xclip", "-o", "-selection", "clipboard"}, 3s).out;
        return copied == expected;
      },
      5s);
  EXPECT_EQ(copied, expected);
}

TEST_F(RealProgramTest, ExitButtonEndsTheProgram) {
  const Point at = Position();
  const ControlPoint exit = CentreOf(kBtEndRect);
  ASSERT_TRUE(test::ClickAt(at.x + exit.x, at.y + exit.y));
  ExpectCleanExit();
}

TEST_F(RealProgramTest, ExitFromTheKeyboardEndsTheProgram) {
  // The address box has the focus at start; Tab twice reaches Exit.
  ASSERT_TRUE(test::Xdo({"windowfocus", std::to_string(window_)}));
  ASSERT_TRUE(test::PressKeys({"Tab", "Tab", "space"}));
  ExpectCleanExit();
}

TEST_F(RealProgramTest, WindowManagerCloseEndsTheProgram) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  ASSERT_NE(XSendEvent(display_, window_, False, NoEventMask, &event), 0);
  XFlush(display_);
  ExpectCleanExit();
}

}  // namespace
}  // namespace tolvane

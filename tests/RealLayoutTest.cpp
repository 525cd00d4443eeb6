// Pages built the way today's documentation sites, slide decks and UI kits
// are: content outside the body, a page that scrolls in a pane, sections a
// viewport high, a layout chosen at load, resize handlers, reveal-on-scroll
// transitions, content fetched after the load, a page that reflows at its
// final width, and a toolkit scale of 2. Each fixture's picture is checked
// by its colours at their places, in the window's rule (a 50 x 312 view,
// 50 px margins) and in the document's rule at a 1280 x 720 viewport.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CaptureExpect.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/CommandRun.h"

namespace tolvane::test {
namespace {

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kCyan{0, 255, 255};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kDark{32, 32, 32};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

enum class Rule { kWindow, kDocument };

CaptureOptions OptionsFor(Rule rule) {
  CaptureOptions options = CaptureWindow::DefaultOptions();
  if (rule == Rule::kDocument) {
    options.viewport_width = 1280;
    options.viewport_height = 720;
    options.measure = Measure::kDocument;
    options.margin = 0;
  }
  return options;
}

struct LayoutCase {
  const char* name;
  const char* path;
  Rule rule;
  int width;
  int height;
  std::vector<Block> regions;  // each must be of its one colour
};

std::string Failures(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 12; ++i) text += lines[i] + "\n";
  return text;
}

class RealLayoutTest : public SharedCaptureSuite {
 protected:
  DecodedJpeg CaptureCase(const LayoutCase& c, const std::string& name = "page.jpg") {
    const auto file = scratch_ / name;
    // The window's view waits at 50 x 312; the document's rule leaves the
    // view at its viewport.
    if (c.rule == Rule::kWindow) ResetView();
    auto run = window_->Capture(server_->Url(c.path), file, 90, OptionsFor(c.rule));
    if (!ExpectCaptured(run.result, c.path)) return {};
    // The view is back at the window's size, whatever the rule.
    EXPECT_EQ(window_->view().sizer().Width(), c.rule == Rule::kWindow ? kViewWidth : 1280);
    EXPECT_EQ(window_->view().sizer().Height(), c.rule == Rule::kWindow ? kViewHeight : 720);
    return ExpectDecoded(file, c.path);
  }

  void Check(const LayoutCase& c) {
    SCOPED_TRACE(c.name);
    const DecodedJpeg picture = CaptureCase(c);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    if (picture.width != c.width || picture.height != c.height) return;
    EXPECT_EQ(Failures(CheckBlocks(picture, c.regions)), "");
  }

  static void ResetView() {
    (void)window_->view().sizer().SetWidth(kViewWidth, AfterResize::kLayout);
    (void)window_->view().sizer().SetHeight(kViewHeight, AfterResize::kLayout);
  }
  void TearDown() override { ResetView(); }

  ScratchDir scratch_;
};

TEST_F(RealLayoutTest, ContentOutsideTheBodyAndInScrollingPanesIsInThePicture) {
  const std::vector<LayoutCase> cases = {
      // An absolutely placed wrapper under html{height:100%}: the body is one
      // viewport high, the document 3000 px.
      {"wrapper outside the body",
       "/fixtures/layout/outside-body.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 20, 1240, 960, kRed}, {20, 1020, 1240, 960, kGreen}, {20, 2020, 1240, 960, kBlue}}},
      {"wrapper outside the body, window",
       "/fixtures/layout/outside-body.html",
       Rule::kWindow,
       100,
       3050,
       {{10, 20, 80, 960, kRed}, {10, 1020, 80, 960, kGreen}, {10, 2020, 80, 960, kBlue}}},
      // A pane that scrolls under a header and beside a side bar: its whole
      // content, with the header above and the side bar along all of it.
      {"scrolling pane",
       "/fixtures/layout/scroll-pane.html",
       Rule::kDocument,
       1280,
       3100,
       {{20, 10, 1240, 80, kDark},
        {20, 120, 160, 2960, kYellow},
        {220, 120, 1040, 960, kRed},
        {220, 1120, 1040, 960, kGreen},
        {220, 2120, 1040, 960, kBlue}}},
      // A fixed box over the viewport that scrolls itself; the body has no
      // height at all.
      {"fixed pane",
       "/fixtures/layout/fixed-pane.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 20, 1240, 960, kRed}, {20, 1020, 1240, 960, kGreen}, {20, 2020, 1240, 960, kBlue}}},
      // A body pulled 50 px above the document's top by a margin that
      // collapses through it: the document's 3000 px, not the body's 3050,
      // from the document's top.
      {"body above the document's top",
       "/fixtures/layout/pulled-up.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 0, 1240, 980, kRed}, {20, 1020, 1240, 960, kGreen}, {20, 2020, 1240, 970, kBlue}}},
      // A deck that hides its overflow shows one viewport.
      {"page that does not scroll",
       "/fixtures/layout/deck.html",
       Rule::kDocument,
       1280,
       720,
       {{20, 20, 1240, 680, kRed}}},
      {"fixed pane, window",
       "/fixtures/layout/fixed-pane.html",
       Rule::kWindow,
       100,
       3050,
       {{10, 20, 80, 960, kRed},
        {10, 1020, 80, 960, kGreen},
        {10, 2020, 80, 960, kBlue},
        {10, 3005, 80, 40, kWhite}}},
  };
  for (const LayoutCase& c : cases) Check(c);
}

TEST_F(RealLayoutTest, SizesFromTheViewportsHeightStayOneViewportHigh) {
  // Five sections of one viewport each (vh, svh, dvh + lvh, a custom
  // property, a script's innerHeight), then a 200 px footer.
  auto sections = [](int x, int w, int h) {
    std::vector<Block> regions;
    const Rgb colours[] = {kRed, kGreen, kBlue, kYellow, kMagenta};
    for (int i = 0; i < 5; ++i) regions.push_back({x, i * h + 10, w, h - 20, colours[i]});
    regions.push_back({x, 5 * h + 10, w, 180, kCyan});
    return regions;
  };
  const std::vector<LayoutCase> cases = {
      {"viewport units", "/fixtures/layout/viewport-units.html", Rule::kDocument, 1280,
       5 * 720 + 200, sections(20, 1240, 720)},
      {"viewport units, window", "/fixtures/layout/viewport-units.html", Rule::kWindow, 100,
       5 * 312 + 200 + 50, sections(10, 30, 312)},
      // Orientation and height media queries keep the answer of the
      // landscape viewport the page was laid out in.
      {"orientation",
       "/fixtures/layout/orientation.html",
       Rule::kDocument,
       1280,
       2300,
       {{20, 20, 360, 260, kRed},
        {420, 20, 360, 260, kGreen},
        {820, 20, 360, 260, kBlue},
        {20, 320, 1240, 1960, kGrey}}},
  };
  for (const LayoutCase& c : cases) Check(c);
}

TEST_F(RealLayoutTest, APageSettlesAtItsSizeBeforeItIsMeasuredAndDrawn) {
  const std::vector<LayoutCase> cases = {
      // A layout chosen once, at load, from the viewport's width.
      {"layout chosen at load",
       "/fixtures/layout/layout-at-load.html",
       Rule::kDocument,
       1280,
       1000,
       {{20, 20, 1240, 960, kGreen}}},
      // A resize handler that makes a block twice the viewport's width high,
      // in a task after the event: measured once it has run.
      {"restyled on resize",
       "/fixtures/layout/restyle-on-resize.html",
       Rule::kWindow,
       1050,
       2350,
       {{20, 10, 960, 80, kRed},
        {20, 120, 960, 2060, kGreen},
        {20, 2210, 960, 80, kBlue},
        {20, 2305, 960, 40, kWhite}}},
      // Tiles that stack in the 50 px view and take two rows at the page's
      // width: the height is read again once the width is set.
      {"reflows at its width",
       "/fixtures/layout/fluid-text.html",
       Rule::kWindow,
       1050,
       350,
       {{10, 10, 980, 80, kBlack},
        {10, 110, 80, 80, kRed},
        {110, 110, 80, 80, kBlue},
        {910, 110, 80, 80, kBlue},
        {10, 210, 80, 80, kRed},
        {10, 305, 980, 40, kWhite}}},
      // Content that fades in (a media query, a reveal-on-scroll observer,
      // a keyframe animation) is drawn fully shown.
      {"transitions, window",
       "/fixtures/layout/transitions.html",
       Rule::kWindow,
       1050,
       3090,
       {{20, 20, 960, 460, kRed}, {20, 2020, 960, 460, kGreen}, {20, 2520, 960, 460, kBlue}}},
      {"transitions",
       "/fixtures/layout/transitions.html",
       Rule::kDocument,
       1280,
       3040,
       {{20, 20, 960, 460, kRed}, {20, 2020, 960, 460, kGreen}, {20, 2520, 960, 460, kBlue}}},
      // An intersection observer is told of a target in view before the
      // engine reports it (it draws no frames for a covered window), and
      // not told twice.
      {"observer told at once",
       "/fixtures/layout/observer-told.html",
       Rule::kDocument,
       1280,
       1000,
       {{20, 20, 1240, 360, kGreen}, {20, 420, 1240, 560, kGrey}}},
  };
  for (const LayoutCase& c : cases) Check(c);
}

TEST_F(RealLayoutTest, APageDrawnInBandsIsDrawnAsItWasMeasured) {
  // A header that an observer pins once it leaves the view: the page moved
  // up under the view for the second band must not pin it there (the
  // content below would move up by its height, and the page end white), nor
  // hear of the band's height. Whether such a report came before a band's
  // snapshot was timing: a few captures, each whole.
  const LayoutCase c{
      "pinned header",
      "/fixtures/layout/pinned-header.html",
      Rule::kDocument,
      1280,
      40000,
      {{20, 10, 1240, 50, kBlack}, {20, 80, 1240, 19910, kRed}, {20, 20010, 1240, 19980, kBlue}}};
  for (int i = 0; i < 3; ++i) Check(c);
}

TEST_F(RealLayoutTest, EndlessAnimationsAreHeldSoTwoCapturesAreTheSame) {
  const LayoutCase c{"spinner", "/fixtures/layout/transitions.html", Rule::kDocument, 1280, 3040,
                     {}};
  (void)CaptureCase(c, "first.jpg");
  (void)CaptureCase(c, "second.jpg");
  const std::string first = ReadFileBytes(scratch_ / "first.jpg");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == ReadFileBytes(scratch_ / "second.jpg"));
}

TEST_F(RealLayoutTest, ContentFetchedAfterTheLoadEventIsWaitedFor) {
  // The page asks for its content in its load handler, and for a second part
  // once the first has come; the server holds each back.
  server_->AddPage("/late/bands.json", "application/json",
                   R"([["#ff0000",1000],["#00ff00",1000],["#0000ff",1000]])", 400);
  server_->AddPage("/late/more.json", "application/json", R"([["#ffff00",500]])", 250);
  const LayoutCase c{"late content",
                     "/fixtures/layout/late-content.html",
                     Rule::kDocument,
                     1280,
                     3500,
                     {{20, 20, 960, 960, kRed},
                      {20, 1020, 960, 960, kGreen},
                      {20, 2020, 960, 960, kBlue},
                      {20, 3020, 960, 460, kYellow}}};
  Check(c);
}

TEST_F(RealLayoutTest, TheDocumentsRuleTakesThePagesWholeWidth) {
  // Content past the viewport's right edge (a band 2000 px wide) is in the
  // picture, laid out as at the viewport's width: the band below it keeps
  // the viewport's 1280 px. A page that keeps its viewport from scrolling
  // sideways is as wide as the viewport.
  auto page = [](int wide, int high, const char* body_style = "") {
    return std::string("<!doctype html><style>html,body{margin:0;background:#fff}body{") +
           body_style + "}</style><div style='width:" + std::to_string(wide) +
           "px;height:300px;background:#00f'></div><div style='height:" +
           std::to_string(high - 300) + "px;background:#f00'></div>";
  };
  server_->AddPage("/wide.html", "text/html", page(2000, 1000));
  server_->AddPage("/wide-hidden.html", "text/html", page(2000, 1000, "overflow-x:hidden"));
  const std::vector<LayoutCase> cases = {
      {"wider than the viewport",
       "/wide.html",
       Rule::kDocument,
       2000,
       1000,
       {{20, 20, 1960, 260, kBlue}, {20, 320, 1240, 660, kRed}, {1300, 320, 680, 660, kWhite}}},
      {"wider, but not scrolling sideways",
       "/wide-hidden.html",
       Rule::kDocument,
       1280,
       1000,
       {{20, 20, 1240, 260, kBlue}, {20, 320, 1240, 660, kRed}}},
      // A table of three 1000 px cells under a 1000 px block: drawn in
      // columns of the view's width.
      {"wide table",
       "/fixtures/layout/wide-table.html",
       Rule::kDocument,
       3000,
       720,
       {{20, 20, 960, 260, kDark},
        {1020, 20, 1960, 260, kWhite},
        {20, 320, 960, 360, kRed},
        {1020, 320, 960, 360, kGreen},
        {2020, 320, 960, 360, kBlue},
        {20, 705, 2960, 10, kWhite}}},
  };
  for (const LayoutCase& c : cases) Check(c);

  // Wider than one snapshot can be: refused, as the limits say, and the view
  // is given its size back.
  server_->AddPage("/very-wide.html", "text/html", page(40000, 8000));
  const auto file = scratch_ / "very-wide.jpg";
  auto run =
      window_->Capture(server_->Url("/very-wide.html"), file, 90, OptionsFor(Rule::kDocument));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().kind, ErrorKind::kPageTooLarge);
  EXPECT_NE(run.result.error().message.find("40000 x 8000"), std::string::npos)
      << run.result.error().message;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(window_->view().sizer().Width(), 1280);
  EXPECT_EQ(window_->view().sizer().Height(), 720);
}

TEST_F(RealLayoutTest, PagesThatHoldTheirContentOutOfTheMeasureAreWhole) {
  const std::vector<LayoutCase> cases = {
      // The Furo theme's shell: html and body 100 % high, an overflow value
      // on html, the content in a min-height:100% wrapper.
      {"html and body 100 % high, overflow on html",
       "/fixtures/layout/root-overflow.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 20, 1240, 960, kRed}, {20, 1020, 1240, 960, kGreen}, {20, 2020, 1240, 960, kBlue}}},
      // Sections laid out only when in view count with their real size, not
      // their 5000 px estimate.
      {"content-visibility:auto",
       "/fixtures/layout/content-visibility.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 20, 1240, 560, kRed},
        {20, 620, 1240, 560, kGreen},
        {20, 1220, 1240, 560, kBlue},
        {20, 1820, 1240, 560, kYellow},
        {20, 2420, 1240, 560, kMagenta}}},
      {"content-visibility:auto, window",
       "/fixtures/layout/content-visibility.html",
       Rule::kWindow,
       100,
       3050,
       {{10, 20, 80, 560, kRed},
        {10, 1220, 80, 560, kBlue},
        {10, 2420, 80, 560, kMagenta},
        {10, 3005, 80, 40, kWhite}}},
      // The scrolling pane inside a web component's open shadow root.
      {"pane in a shadow root",
       "/fixtures/layout/shadow-pane.html",
       Rule::kDocument,
       1280,
       3080,
       {{20, 10, 1240, 60, kDark},
        {20, 100, 1240, 960, kRed},
        {20, 1100, 1240, 960, kGreen},
        {20, 2100, 1240, 960, kBlue}}},
      // A script that adds a new 100vh rule on every resize: the header stays
      // one viewport high.
      {"a new 100vh rule on every resize",
       "/fixtures/layout/rules-on-resize.html",
       Rule::kDocument,
       1280,
       2720,
       {{20, 20, 1240, 680, kRed}, {20, 740, 1240, 1960, kGreen}}},
      {"a new 100vh rule on every resize, window",
       "/fixtures/layout/rules-on-resize.html",
       Rule::kWindow,
       100,
       2362,
       {{10, 20, 80, 272, kRed}, {10, 332, 80, 1960, kGreen}, {10, 2317, 80, 40, kWhite}}},
      // A grid that a resize handler empties and lays out again 200 ms after
      // the last resize: drawn once laid out.
      {"laid out again after a debounced resize",
       "/fixtures/layout/debounced-resize.html",
       Rule::kDocument,
       1280,
       2200,
       {{20, 20, 1240, 160, kRed}, {20, 220, 1240, 1960, kGreen}}},
      // Blocks a scroll listener shows while their top is within
      // innerHeight, and hides below it: all shown, as a reader scrolling
      // down sees each, though the page's scripts read the layout
      // viewport's height.
      {"revealed on scroll",
       "/fixtures/layout/reveal-on-scroll.html",
       Rule::kDocument,
       1280,
       3000,
       {{20, 20, 1240, 560, kGreen}, {20, 1220, 1240, 560, kGreen}, {20, 2420, 1240, 560, kGreen}}},
      {"revealed on scroll, window",
       "/fixtures/layout/reveal-on-scroll.html",
       Rule::kWindow,
       100,
       3050,
       {{10, 20, 80, 560, kGreen}, {10, 1220, 80, 560, kGreen}, {10, 2420, 80, 560, kGreen}}},
      // A body that a resize handler makes twice innerHeight: twice the
      // layout viewport, not twice every enlarged view.
      {"body twice innerHeight on resize",
       "/fixtures/layout/body-from-inner-height.html",
       Rule::kDocument,
       1280,
       1440,
       {{20, 20, 1240, 680, kRed}, {20, 740, 1240, 680, kGreen}}},
  };
  for (const LayoutCase& c : cases) Check(c);
}

TEST_F(RealLayoutTest, ASelectorsBoxAtAFractionalPlaceIsItsPixels) {
  // The box is 300 x 200 at (20.25, 10.5): the picture is that box, with no
  // row or column of what lies around it.
  CaptureOptions options = OptionsFor(Rule::kDocument);
  options.selector = "#box";
  const auto file = scratch_ / "box.jpg";
  auto run =
      window_->Capture(server_->Url("/fixtures/layout/fractional-box.html"), file, 90, options);
  ASSERT_TRUE(ExpectCaptured(run.result, "fractional box"));
  const DecodedJpeg picture = ExpectDecoded(file);
  ASSERT_EQ(picture.width, 300);
  ASSERT_EQ(picture.height, 200);
  for (const auto& [x, y, w, h] : {std::array{0, 0, 300, 1}, std::array{0, 199, 300, 1},
                                   std::array{0, 0, 1, 200}, std::array{299, 0, 1, 200}}) {
    const Rgb edge = picture.Mean(x, y, w, h);
    EXPECT_TRUE(Near(edge, kBlue, 40)) << x << "," << y << " " << ToHex(edge);
  }
}

TEST_F(RealLayoutTest, APageThatChangesOnAClockIsDrawnAsItStoodWhenMeasured) {
  // A feed that puts a block at its top every 100 ms, pushing the rest down.
  // What its clock changes keeps no wait going (the wait for what a page
  // builds after its load waited its whole 3 s on it, 30 blocks), and from
  // the moment the page is measured the clock stands: the picture ends on
  // the page's whole footer, under the few blocks that had come by then.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto file = scratch_ / "clock.jpg";
    auto run = window_->Capture(server_->Url("/fixtures/layout/clock.html"), file, 90,
                                OptionsFor(Rule::kDocument));
    ASSERT_TRUE(ExpectCaptured(run.result, "clock"));
    const DecodedJpeg picture = ExpectDecoded(file);
    ASSERT_EQ(picture.width, 1280);
    ASSERT_GE(picture.height, 1050);
    EXPECT_EQ(picture.height % 100, 50) << picture.height;
    EXPECT_LT(picture.height, 1050 + 10 * 100) << "blocks that came while the capture waited";
    const int footer = picture.height - 50;
    EXPECT_EQ(
        Failures(CheckBlocks(picture, std::vector<Block>{{20, footer + 10, 1240, 30, kBlack},
                                                         {20, footer - 90, 1240, 80, kGrey}})),
        "");
  }
}

TEST_F(RealLayoutTest, PagesThatWereRightKeepTheirSize) {
  // The blocks page in the document's rule: exactly the document, no margin.
  const auto file = scratch_ / "blocks.jpg";
  auto run = window_->Capture(server_->Url("/fixtures/blocks.html"), file, 90,
                              OptionsFor(Rule::kDocument));
  ASSERT_TRUE(ExpectCaptured(run.result, "blocks"));
  const DecodedJpeg picture = ExpectDecoded(file);
  // The body is 1000 wide in a 1280 viewport: the document is as wide as the
  // viewport, and the rest is the html element's background.
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, kBlocksPageHeight);
  EXPECT_EQ(Failures(CheckBlocks(picture, BlocksPageLayout())), "");
  EXPECT_EQ(Failures(CheckBlocks(picture, std::vector<Block>{{1010, 10, 260, 2980, kWhite}})), "");
}

TEST_F(RealLayoutTest, APageProcessEndedByTheLastCaptureDoesNotFailTheNext) {
  // A capture that gave up on its page (a page that would not leave) ends
  // its process; the next capture sizes its viewport before it loads.
  window_->view().AbandonPage();
  const LayoutCase c{"after an ended process",
                     "/fixtures/layout/layout-at-load.html",
                     Rule::kDocument,
                     1280,
                     1000,
                     {{20, 20, 1240, 960, kGreen}}};
  Check(c);
}

TEST_F(RealLayoutTest, AToolkitScaleGivesTheScreensDevicePixels) {
  // Run with GDK_SCALE=2 by its own registration; at scale 1 the same checks
  // hold with a factor of 1.
  const char* env = std::getenv("GDK_SCALE");
  const int scale = window_->view().sizer().ScaleFactor();
  if (env != nullptr && std::string(env) == "2") {
    ASSERT_EQ(scale, 2);
  }
  auto scaled = [scale](std::span<const Block> blocks) {
    std::vector<Block> out;
    for (Block b : blocks)
      out.push_back({b.x * scale, b.y * scale, b.width * scale, b.height * scale, b.color});
    return out;
  };
  const auto file = scratch_ / "scaled.jpg";
  auto run = window_->Capture(server_->Url("/fixtures/blocks.html"), file, 90);
  ASSERT_TRUE(ExpectCaptured(run.result, "blocks"));
  const DecodedJpeg blocks = ExpectDecoded(file);
  ASSERT_EQ(blocks.width, (kBlocksPageWidth + kPageMargin) * scale);
  ASSERT_EQ(blocks.height, (kBlocksPageHeight + kPageMargin) * scale);
  EXPECT_EQ(Failures(CheckBlocks(blocks, scaled(BlocksPageLayout()))), "");

  // Taller than one snapshot holds at this scale: drawn in bands.
  run = window_->Capture(server_->Url("/stripes?w=300&h=20000&band=100"), file, 90);
  ASSERT_TRUE(ExpectCaptured(run.result, "stripes"));
  const DecodedJpeg stripes = ExpectDecoded(file);
  ASSERT_EQ(stripes.width, 350 * scale);
  ASSERT_EQ(stripes.height, 20050 * scale);
  std::vector<Block> bands;
  for (int i = 0; i < 200; i += 7) bands.push_back({10, i * 100 + 20, 280, 60, StripeColor(i)});
  bands.push_back({10, 19920, 280, 60, StripeColor(199)});
  EXPECT_EQ(Failures(CheckBlocks(stripes, scaled(bands))), "");
}

// The lines of a batch list that captures each of `pages` into `dir` as
// NAME-I.png; `pictures` gets the files in order.
std::string BatchList(const std::vector<std::string>& pages, const std::filesystem::path& dir,
                      const std::string& name, std::vector<std::filesystem::path>& pictures) {
  std::string lines;
  for (const auto& page : pages) {
    pictures.push_back(dir / (name + "-" + std::to_string(pictures.size()) + ".png"));
    lines += page + " " + pictures.back().string() + "\n";
  }
  const auto list = dir / (name + ".txt");
  WriteFileBytes(list, lines);
  return list.string();
}

// The failures of pictures whose bytes are not the first one's.
std::string DifferFromTheFirst(const std::vector<std::filesystem::path>& pictures) {
  std::string text;
  const std::string bytes = ReadFileBytes(pictures.front());
  for (const auto& picture : pictures) {
    if (ReadFileBytes(picture) != bytes) text += picture.filename().string() + " differs\n";
  }
  return text;
}

TEST(RepeatedCaptures, GiveTheSamePictureAloneAndSideBySide) {
  // A page whose sections get their background pictures late, from a script
  // once they come into view (the server holds each back; one only the
  // enlarged view brings in), whose resize listener colours a band, and
  // whose canvas chart animates its first drawing frame by frame: captured
  // twice one at a time and eight times side by side (windows that cover
  // each other, whose views the engine draws no frames for), it gives one
  // picture, the complete one.
  FixtureServer server;
  ScratchDir scratch;
  const std::string url = server.Url("/fixtures/layout/late-images.html");
  std::vector<std::filesystem::path> pictures;
  const std::string alone = BatchList({url, url}, scratch.path(), "alone", pictures);
  const std::string side_by_side =
      BatchList(std::vector<std::string>(8, url), scratch.path(), "side", pictures);
  for (const auto& args : {std::vector<std::string>{"--batch", alone},
                           std::vector<std::string>{"--jobs", "8", "--batch", side_by_side}}) {
    const CommandRun run = RunCaptureCommand(args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  auto first = DecodePngFile(pictures.front());
  ASSERT_TRUE(first.ok()) << first.error().Describe();
  ASSERT_EQ(first.value().width, 1280);
  ASSERT_EQ(first.value().height, 3200);
  const std::vector<Block> complete = {{20, 20, 1240, 560, kRed},
                                       {20, 620, 1240, 1360, kWhite},
                                       {20, 2020, 1240, 560, kBlue},
                                       {20, 2620, 1240, 160, kYellow},
                                       {20, 2820, 1240, 360, kGreen}};
  EXPECT_EQ(Failures(CheckBlocks(first.value(), complete)), "");
  EXPECT_EQ(DifferFromTheFirst(pictures), "");
}

TEST(RepeatedCaptures, ACanvasEndsOnTheSamePixelsWhateverItDrewBefore) {
  // The same last frame of rings of slices, drawn at once and after 5 and 12
  // frames of their growing, as a chart library animates its first drawing:
  // one picture. (On the GPU the rings' anti-aliased edges came out a pixel
  // or two apart, by what the canvas had drawn before.)
  FixtureServer server;
  ScratchDir scratch;
  const std::string url = server.Url("/fixtures/layout/pie-frames.html");
  std::vector<std::filesystem::path> pictures;
  const std::string list =
      BatchList({url + "#0", url + "#5", url + "#12", url + "#0", url + "#5", url + "#12"},
                scratch.path(), "rings", pictures);
  const CommandRun run = RunCaptureCommand({"--batch", list});
  EXPECT_EQ(run.status, 0) << run.err;
  auto first = DecodePngFile(pictures.front());
  ASSERT_TRUE(first.ok()) << first.error().Describe();
  // Drawn: the first slice's colour (#f56954) in the first ring.
  EXPECT_TRUE(Near(first.value().At(220, 80), Rgb{0xf5, 0x69, 0x54}, 24))
      << ToHex(first.value().At(220, 80));
  EXPECT_EQ(DifferFromTheFirst(pictures), "");
}

TEST(CaptureCommandOutput, NothingButItsOwnLinesReachStandardError) {
  // The engine's and the toolkit's warnings (the accessibility bus, the
  // framebuffer of a tall view) stay off the user's terminal.
  FixtureServer server;
  ScratchDir scratch;
  const std::string program = std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture";
  const std::string list = (scratch / "list.txt").string();
  WriteFileBytes(list, server.Url("/fixtures/blocks.html") + " " + (scratch / "a.jpg").string() +
                           "\n" + server.Url("/stripes?w=1000&h=40000") + " " +
                           (scratch / "b.jpg").string() + "\n");
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  const char* argv[] = {program.c_str(), "--batch", list.c_str(), nullptr};
  gchar** envp = g_environ_unsetenv(g_get_environ(), "TOLVANE_ENGINE_LOG");
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), envp, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, &err, &status, nullptr));
  g_strfreev(envp);
  // Run as root it says so too (test::WithoutRootLines).
  const std::string err_text = WithoutRootLines(err ? err : "");
  g_free(out);
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err_text;
  // The batch's summary line alone.
  EXPECT_EQ(err_text.rfind("2 saved, 0 failed, ", 0), 0u) << err_text;
  EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
  EXPECT_TRUE(std::filesystem::exists(scratch / "b.jpg"));
}

}  // namespace
}  // namespace tolvane::test

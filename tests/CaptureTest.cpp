// Pages captured through the real engine in a window laid out like the main
// window: the picture's size and colours, tall pages drawn in bands, images
// that arrive late, the milestones and the view's size afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/RenderViewToJpeg.h"
#include "tests/support/CaptureExpect.h"
#include "tests/support/CaptureHarness.h"

namespace tolvane::test {
namespace {

class CaptureTest : public SharedCaptureSuite {
 protected:
  // Captures `path` on the fixture server into a file of the scratch folder
  // and decodes it; fails the test when either step fails.
  DecodedJpeg CaptureAndDecode(const std::string& path, int quality = 90,
                               CaptureWindow::Run* run_out = nullptr) {
    const auto file = scratch_ / "page.jpg";
    CaptureWindow::Run run = window_->Capture(server_->Url(path), file, quality);
    ExpectCaptured(run.result, path);
    DecodedJpeg decoded = ExpectDecoded(file, path);
    if (run_out) *run_out = std::move(run);
    return decoded;
  }

  ScratchDir scratch_;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 20; ++i) text += lines[i] + "\n";
  if (lines.size() > 20) text += "... and " + std::to_string(lines.size() - 20) + " more\n";
  return text;
}

// The margins the capture adds right of and below the page, where the html
// element's background shows, as blocks to sample.
std::vector<Block> Margins(int page_width, int page_height, Rgb background) {
  std::vector<Block> margins;
  for (int y = 0; y + 300 <= page_height; y += 300) {
    margins.push_back({page_width, y, kPageMargin, 300, background});
  }
  for (int x = 0; x + 250 <= page_width + kPageMargin; x += 250) {
    margins.push_back({x, page_height, 250, kPageMargin, background});
  }
  return margins;
}

TEST_F(CaptureTest, BlocksPageComesOutWithItsColoursMilestonesAndTheViewRestored) {
  CaptureWindow::Run run;
  const DecodedJpeg picture = CaptureAndDecode("/fixtures/blocks.html", 90, &run);
  ASSERT_TRUE(run.result.ok());

  EXPECT_EQ(picture.width, kBlocksPageWidth + kPageMargin);
  EXPECT_EQ(picture.height, kBlocksPageHeight + kPageMargin);
  EXPECT_EQ(run.result.value().width, picture.width);
  EXPECT_EQ(run.result.value().height, picture.height);
  ASSERT_EQ(picture.width, 1050);
  ASSERT_EQ(picture.height, 3050);
  EXPECT_EQ(Join(CheckBlocks(picture, BlocksPageLayout())), "");
  EXPECT_EQ(Join(CheckBlocks(picture,
                             Margins(kBlocksPageWidth, kBlocksPageHeight, kBlocksPageBackground))),
            "");

  EXPECT_EQ(run.milestones, (std::vector<int>{10, 30, 50, 70, 95, 100}));
  EXPECT_EQ(window_->view().sizer().Width(), kViewWidth);
  EXPECT_EQ(window_->view().sizer().Height(), kViewHeight);
  Gtk::Widget* web = Glib::wrap(window_->view().widget());
  WaitUntil(
      [web] {
        return web->get_allocated_width() == kViewWidth &&
               web->get_allocated_height() == kViewHeight;
      },
      std::chrono::seconds(2));
  EXPECT_EQ(web->get_allocated_width(), kViewWidth);
  EXPECT_EQ(web->get_allocated_height(), kViewHeight);
}

TEST_F(CaptureTest, TheBodysBorderAndScrollBarsAreTakenAway) {
  // A body with a thick red border that scrolls its own content: before it
  // is measured the border goes and the body no longer scrolls, so neither
  // red nor a scroll bar can be in the picture.
  server_->AddPage("/bordered.html", "text/html",
                   "<!doctype html><html style='background:#ffffff'>"
                   "<body style='margin:0; width:600px; height:400px; border:30px solid #ff0000;"
                   " overflow:scroll; background:#00ff00'></body></html>");
  const DecodedJpeg picture = CaptureAndDecode("/bordered.html");
  // The body's extent without its border, plus the margin.
  EXPECT_EQ(picture.width, 600 + kPageMargin);
  EXPECT_EQ(picture.height, 400 + kPageMargin);
  const Rgb green{0, 255, 0};
  const Rgb white{255, 255, 255};
  // The corners and edges of where the border was, and where a scroll bar
  // would stand at the body's right and bottom edges, are the body's green.
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {4, 4}, {300, 4}, {4, 200}, {590, 200}, {300, 392}, {590, 392}}) {
    EXPECT_TRUE(Near(picture.Mean(x - 3, y - 3, 6, 6), green, 24))
        << "at " << x << "," << y << ": " << ToHex(picture.Mean(x - 3, y - 3, 6, 6));
  }
  EXPECT_TRUE(Near(picture.Mean(620, 200, 20, 20), white, 24));
  EXPECT_TRUE(Near(picture.Mean(300, 420, 20, 20), white, 24));
}

// Every stripe at its top, middle and bottom row: a seam between two drawn
// bands, a band drawn twice or one left out moves or replaces stripes.
std::vector<std::string> CheckStripes(const DecodedJpeg& picture, int page_height, int band) {
  std::vector<std::string> failures;
  const int x = 500;
  for (int index = 0, top = 0; top < page_height; ++index, top += band) {
    const int bottom = std::min(top + band, page_height) - 1;
    const Rgb want = StripeColor(index);
    // Two rows in from each edge: 4:2:0 chroma and the DCT blur the rows at
    // an edge that falls inside an 8 x 8 block.
    for (int y : {top + 2, (top + bottom) / 2, bottom - 2}) {
      const Rgb got = picture.Mean(x - 8, y, 16, 1);
      // The own colour and nothing nearer to a neighbour's.
      const bool own = Near(got, want, 28);
      const bool neighbour_nearer =
          (index > 0 && Distance(got, StripeColor(index - 1)) < Distance(got, want)) ||
          Distance(got, StripeColor(index + 1)) < Distance(got, want);
      if (!own || neighbour_nearer) {
        failures.push_back("stripe " + std::to_string(index) + " row " + std::to_string(y) + ": " +
                           ToHex(got) + ", expected " + ToHex(want));
      }
    }
  }
  return failures;
}

TEST_F(CaptureTest, PageTallerThanOneSnapshotComesOutWholeWithoutSeams) {
  struct Case {
    int height;
    int band;
  };
  // 40,000 (+50) is drawn in two bands of 20,025 rows, 40,001 in two whose
  // last one overlaps the first by a row; 32,717 (+50 = 32,767) is the
  // tallest drawn in one snapshot and 32,718 the shortest drawn in bands.
  // Stripes of 100 and 37 rows put the seam in different places of a stripe.
  for (const Case c : {Case{40000, 100}, Case{40001, 37}, Case{32718, 37}, Case{32717, 100}}) {
    SCOPED_TRACE("height " + std::to_string(c.height) + ", band " + std::to_string(c.band));
    const DecodedJpeg picture = CaptureAndDecode(
        "/stripes?w=1000&h=" + std::to_string(c.height) + "&band=" + std::to_string(c.band), 95);
    ASSERT_EQ(picture.width, 1050);
    ASSERT_EQ(picture.height, c.height + kPageMargin);
    EXPECT_EQ(Join(CheckStripes(picture, c.height, c.band)), "");
    EXPECT_EQ(
        Join(CheckBlocks(picture, {{{0, c.height, 1050, kPageMargin, {255, 255, 255}},
                                    {1000, c.height - 300, kPageMargin, 300, {255, 255, 255}}}})),
        "");
  }
}

TEST_F(CaptureTest, ImagesTheServerHoldsBackAreInThePicture) {
  const DecodedJpeg picture = CaptureAndDecode("/fixtures/delayed-images.html");
  ASSERT_EQ(picture.width, kDelayedImagesPageWidth + kPageMargin);
  ASSERT_EQ(picture.height, kDelayedImagesPageHeight + kPageMargin);
  EXPECT_EQ(Join(CheckBlocks(picture, DelayedImagesLayout())), "");
  // The white between and around them is still white.
  EXPECT_EQ(Join(CheckBlocks(picture, {{{400, 0, 600, 300, {255, 255, 255}},
                                        {0, 600, 1000, 200, {255, 255, 255}}}})),
            "");
}

TEST_F(CaptureTest, PageAsNarrowAsTheViewIsCapturedWithTheViewOffTheWindow) {
  // Measured in the 50 px wide view, the page is 50 wide: the view grows to
  // 100 x 450 and stays wholly left of the window, where the engine renders
  // no frames. The capture must not wait for any.
  server_->AddPage("/narrow.html", "text/html",
                   "<!DOCTYPE html><html style='background:#fff'><body style='margin:0;"
                   "height:400px;background:#0000ff'></body></html>");
  CaptureWindow::Run run;
  const DecodedJpeg picture = CaptureAndDecode("/narrow.html", 90, &run);
  ASSERT_EQ(picture.width, kViewWidth + kPageMargin);
  ASSERT_EQ(picture.height, 400 + kPageMargin);
  // The body fills the view it is laid out in again; the margin below is
  // the html background.
  EXPECT_EQ(Join(CheckBlocks(
                picture, {{{0, 0, 100, 400, {0, 0, 255}}, {0, 400, 100, 50, {255, 255, 255}}}})),
            "");
}

TEST_F(CaptureTest, PageAsNarrowAsTheViewAndTallerThanOneSnapshotIsDrawnInBandsOffTheWindow) {
  // 50 px wide and 40,000 high: every band is drawn with the view wholly left
  // of the window, where no frame comes. Ten stripes of their own colours
  // show a band left blank or drawn twice.
  const DecodedJpeg picture = CaptureAndDecode("/stripes?w=50&h=40000&band=4000");
  ASSERT_EQ(picture.width, 50 + kPageMargin);
  ASSERT_EQ(picture.height, 40000 + kPageMargin);
  const Rgb white{255, 255, 255};
  std::vector<Block> blocks = {{50, 0, kPageMargin, 40000, white},
                               {0, 40000, 50 + kPageMargin, kPageMargin, white}};
  for (int i = 0; i < 10; ++i) blocks.push_back({0, i * 4000, 50, 4000, StripeColor(i)});
  EXPECT_EQ(Join(CheckBlocks(picture, blocks)), "");
}

TEST_F(CaptureTest, APageThatLeavesByItselfLaterDoesNotTakeOverTheNextCapture) {
  // Each page sends itself elsewhere from a timer shortly after it loaded,
  // around the time its capture ends and the next one starts; the next
  // capture must still show the page it asked for. (Without the view leaving
  // each page once done, 1 to 4 in 48 such captures showed other.html.)
  server_->AddPage("/other.html", "text/html",
                   "<!doctype html><body style='margin:0;width:700px;height:700px;"
                   "background:#0000ff'></body>");
  int wrong = 0;
  for (int round = 0; round < 8; ++round) {
    for (int delay : {20, 40, 60, 100}) {
      const std::string path = "/leaves-" + std::to_string(delay) + ".html";
      server_->AddPage(path, "text/html",
                       "<!doctype html><body style='margin:0;width:300px;height:300px'"
                       " onload=\"setTimeout(() => location.href = '/other.html', " +
                           std::to_string(delay) + ")\"></body>");
      const auto first = window_->Capture(server_->Url(path), scratch_ / "leaves.jpg");
      EXPECT_TRUE(first.result.ok()) << path;
      const DecodedJpeg next = CaptureAndDecode("/fixtures/blocks.html");
      if (next.width != 1050 || next.height != 3050) {
        ++wrong;
        ADD_FAILURE() << "after " << path << " the block page came out " << next.width << " x "
                      << next.height;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(CaptureTest, SecondCaptureOfAnotherPageWorksInTheSameView) {
  const DecodedJpeg blocks = CaptureAndDecode("/fixtures/blocks.html");
  ASSERT_EQ(blocks.width, 1050);
  ASSERT_EQ(blocks.height, 3050);
  EXPECT_EQ(Join(CheckBlocks(blocks, BlocksPageLayout())), "");

  // Narrower and shorter than the first: nothing of it may remain.
  const DecodedJpeg stripes = CaptureAndDecode("/stripes?w=600&h=2000&band=50");
  ASSERT_EQ(stripes.width, 650);
  ASSERT_EQ(stripes.height, 2050);
  EXPECT_EQ(Join(CheckStripes(stripes, 2000, 50)), "");
  EXPECT_EQ(Join(CheckBlocks(stripes, Margins(600, 2000, {255, 255, 255}))), "");
  EXPECT_EQ(window_->view().sizer().Width(), kViewWidth);
  EXPECT_EQ(window_->view().sizer().Height(), kViewHeight);
}

// The window's last step without a view, or asked for a picture of another
// size than it draws (it draws, it does not scale): the reason, and the file
// as it was.
TEST_F(CaptureTest, RenderViewToJpegRefusesNoViewAndASizeItDoesNotDraw) {
  const auto file = scratch_ / "kept.jpg";
  WriteFileBytes(file, "kept");
  WebView& view = window_->view();
  const int width = view.sizer().Width();
  const int height = view.sizer().Height();
  struct Case {
    const char* name;
    WebView* view;
    int target_width;
    int target_height;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"no view", nullptr, width, height, ErrorKind::kEngine},
      {"wider", &view, width + 1, height, ErrorKind::kInvalidArgument},
      {"shorter", &view, width, height - 1, ErrorKind::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = RenderViewToJpeg(c.view, file.string(), height, width, c.target_height,
                                           c.target_width, 85, nullptr);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, c.kind) << status.error().Describe();
    EXPECT_EQ(ReadFileBytes(file), "kept");
  }
}

}  // namespace
}  // namespace tolvane::test

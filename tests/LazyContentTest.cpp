// What only arrives once the view has been enlarged to the whole page: lazy
// images, images a script loads when an intersection observer sees them,
// web fonts of text that the new size shows. The capture waits for them
// (within its bound) before it draws; a page that never stops loading is
// drawn at the bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/CaptureExpect.h"
#include "tests/support/CaptureHarness.h"

namespace tolvane::test {
namespace {

using std::chrono::milliseconds;

constexpr int kLazyImages = 20;
constexpr int kLazyPageHeight = 10000;

// Image i: 400 x 200 at (i % 2 * 500, i * 500), in a colour of its own, held
// back 200 to 400 ms by the server.
std::vector<Block> LazyLayout() {
  std::vector<Block> blocks;
  for (int i = 0; i < kLazyImages; ++i) {
    blocks.push_back({i % 2 * 500, i * 500, 400, 200, StripeColor(3 * i + 5)});
  }
  return blocks;
}

std::string ImageUrl(const Block& block, int index) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", block.color.r, block.color.g, block.color.b);
  return std::string("/color/") + hex +
         ".png?w=400&h=200&delay=" + std::to_string(200 + index % 3 * 100);
}

// `how`: "lazy" for loading="lazy", "observer" for a script that sets src
// when an IntersectionObserver reports the image.
std::string LazyPage(const std::string& how) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
      "html{background:#fff}body{margin:0;width:1000px;height:" +
      std::to_string(kLazyPageHeight) +
      "px;position:relative}img{position:absolute;display:block;border:0}</style></head><body>\n";
  const auto blocks = LazyLayout();
  for (int i = 0; i < kLazyImages; ++i) {
    const Block& b = blocks[i];
    const std::string place = "width='400' height='200' style='left:" + std::to_string(b.x) +
                              "px;top:" + std::to_string(b.y) + "px' alt=''";
    if (how == "lazy") {
      html += "<img loading='lazy' src='" + ImageUrl(b, i) + "' " + place + ">\n";
    } else {
      html += "<img class='later' data-src='" + ImageUrl(b, i) + "' " + place + ">\n";
    }
  }
  if (how == "observer") {
    html +=
        "<script>\n"
        "const seen = new IntersectionObserver(entries => {\n"
        "  for (const e of entries) {\n"
        "    if (!e.isIntersecting) continue;\n"
        "    e.target.src = e.target.dataset.src;\n"
        "    seen.unobserve(e.target);\n"
        "  }\n"
        "});\n"
        "document.querySelectorAll('img.later').forEach(img => seen.observe(img));\n"
        "</script>\n";
  }
  return html + "</body></html>\n";
}

class LazyContentTest : public SharedCaptureSuite {
 protected:
  // Captures `path`; `at_load` gets how many /color/ pictures the server had
  // been asked for when the page had loaded (before the view was enlarged).
  DecodedJpeg Capture(const std::string& path, int* at_load = nullptr,
                      CaptureReport* report = nullptr) {
    server_->ClearRequests();
    const ProgressFn progress = [&](int position) {
      if (position == 30 && at_load) *at_load = server_->RequestCount("/color/");
    };
    const auto file = scratch_ / "page.jpg";
    auto result = CaptureToJpeg(window_->view(), server_->Url(path), file, 85,
                                CaptureWindow::DefaultOptions(), progress);
    if (!ExpectCaptured(result, path)) return {};
    if (report) *report = result.value();
    return ExpectDecoded(file);
  }

  ScratchDir scratch_;
};

TEST_F(LazyContentTest, ImagesThatLoadOnlyWhenSeenAreAllInThePicture) {
  for (const std::string how : {"lazy", "observer"}) {
    SCOPED_TRACE(how);
    server_->AddPage("/" + how + ".html", "text/html", LazyPage(how));
    int at_load = -1;
    const DecodedJpeg picture = Capture("/" + how + ".html", &at_load);
    ASSERT_EQ(picture.width, 1050);
    ASSERT_EQ(picture.height, kLazyPageHeight + kPageMargin);
    // Most of them were not even asked for before the view grew.
    EXPECT_LT(at_load, kLazyImages / 2);
    EXPECT_EQ(server_->RequestCount("/color/"), kLazyImages);
    const auto failures = CheckBlocks(picture, LazyLayout());
    EXPECT_TRUE(failures.empty()) << failures.size() << " points off, e.g. "
                                  << (failures.empty() ? "" : failures.front());
  }
}

// Text that shows only in a view at least 600 px wide, so its web font is
// asked for only once the view has been widened to the page (a view's height
// no longer changes media queries: they keep the answer of the view the
// page was laid out in). The same text is drawn in
// the web font loaded before the page completes (the reference) and in the
// fallback font (to show the comparison tells them apart).
std::string FontPage(const std::string& font_face, const std::string& family,
                     bool shown_at_any_size, const std::string& extra = "") {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><style>" + font_face +
         "html{background:#fff}body{margin:0;width:1000px;height:3000px}"
         "#text{position:absolute;left:20px;top:2000px;font:60px/80px " +
         family + ";color:#000;display:" + (shown_at_any_size ? "block" : "none") +
         "}@media (min-width:600px){#text{display:block}}</style></head><body>"
         "<div id='text'>Wig Hamburgefonts 0123</div>" +
         extra + "</body></html>";
}

// The mean of |a - b| over the text's region, per channel value.
double RegionDifference(const DecodedJpeg& a, const DecodedJpeg& b) {
  double sum = 0;
  int n = 0;
  for (int y = 1990; y < 2100; ++y) {
    for (int x = 10; x < 1000; ++x) {
      const Rgb p = a.At(x, y);
      const Rgb q = b.At(x, y);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      n += 3;
    }
  }
  return sum / n;
}

TEST_F(LazyContentTest, TextIsDrawnInAWebFontThatArrivesLate) {
  const std::string face =
      "@font-face{font-family:'Late';src:url('/font/DejaVuSerif-Bold.ttf?delay=1500')}";
  const std::string ready_face =
      "@font-face{font-family:'Late';src:url('/font/DejaVuSerif-Bold.ttf')}";
  server_->AddPage("/late-font.html", "text/html", FontPage(face, "'Late', 'DejaVu Sans'", false));
  // The reference: the font is asked for in the first layout, and a picture
  // held back 1.5 s keeps the page from completing until well after it came.
  server_->AddPage("/ready-font.html", "text/html",
                   FontPage(ready_face, "'Late', 'DejaVu Sans'", true,
                            "<img src='/color/ffffff.png?w=10&h=10&delay=1500' "
                            "style='position:absolute;left:0;top:0' alt=''>"));
  server_->AddPage("/fallback-font.html", "text/html", FontPage("", "'DejaVu Sans'", true));

  const DecodedJpeg late = Capture("/late-font.html");
  const DecodedJpeg ready = Capture("/ready-font.html");
  const DecodedJpeg fallback = Capture("/fallback-font.html");
  for (const DecodedJpeg* p : {&late, &ready, &fallback}) {
    ASSERT_EQ(p->width, 1050);
    ASSERT_EQ(p->height, 3050);
  }
  const double to_fallback = RegionDifference(ready, fallback);
  const double late_to_ready = RegionDifference(late, ready);
  // The two fonts differ clearly over the text; the late one matches the
  // reference up to JPEG noise.
  EXPECT_GT(to_fallback, 5.0);
  EXPECT_LT(late_to_ready, to_fallback / 10)
      << "late vs ready " << late_to_ready << ", ready vs fallback " << to_fallback;
}

TEST_F(LazyContentTest, PageThatNeverStopsLoadingIsDrawnAtTheBound) {
  // Once its view grows, a new picture every 50 ms, each held back 300 ms,
  // forever: as a page that loads more whenever it is given more room.
  server_->AddPage(
      "/endless.html", "text/html",
      "<!DOCTYPE html><html><head><style>html{background:#fff}"
      "body{margin:0;width:800px;height:2000px;background:#00ff00}"
      "img{position:absolute;left:0;top:0}</style></head><body>"
      "<script>let n = 0; const more = () => {"
      " const img = new Image(4, 4); img.src = '/color/ff0000.png?delay=300&n=' + n++;"
      " document.body.appendChild(img); };"
      " addEventListener('resize', () => { more(); setInterval(more, 50); }, {once: true});"
      "</script></body></html>");
  CaptureReport report;
  const DecodedJpeg picture = Capture("/endless.html", nullptr, &report);
  ASSERT_EQ(picture.width, 850);
  ASSERT_EQ(picture.height, 2050);
  EXPECT_TRUE(Near(picture.Mean(400, 1000, 50, 50), {0, 255, 0}, 24));
  // The content wait ran to its bound and no further (with room for a slow machine).
  const auto bound = window_->view().limits().content;
  EXPECT_GE(report.times.measure, bound);
  EXPECT_LT(report.times.measure, bound + std::chrono::seconds(3));
}

}  // namespace
}  // namespace tolvane::test

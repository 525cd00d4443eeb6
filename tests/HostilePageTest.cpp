// Pages that fight the capture: scripts that never return, loads that never
// finish, bodies far too large or of no size, documents without a body, pages
// that navigate, open windows, download or raise dialogs, and a page process
// that dies. Each ends in a picture or one clear message within the limits,
// writes nothing when it fails, and leaves the view able to capture the next
// page.
//
// The limits here are short (a few seconds instead of the program's 10 to
// 60), so that the tests that run into them stay quick; see Limits().
#include <gtest/gtest.h>
#include <gtkmm/layout.h>
#include <gtkmm/window.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CaptureHarness.h"
#include "tests/support/ProcessInfo.h"
#include "web_view/Sandbox.h"

namespace fs = std::filesystem;

namespace tolvane::test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kNextPage = "/stripes?w=200&h=120";
constexpr int kNextWidth = 200 + kPageMargin;
constexpr int kNextHeight = 120 + kPageMargin;

constexpr milliseconds kLoadLimit{4000};

WebViewLimits Limits() {
  WebViewLimits limits;
  limits.script = milliseconds(2000);
  limits.layout = milliseconds(3000);
  limits.snapshot = milliseconds(5000);
  limits.content = milliseconds(1000);
  return limits;
}

CaptureOptions Options() {
  CaptureOptions options;
  options.load_limit = kLoadLimit;
  return options;
}

std::string Describe(const Result<CaptureReport>& result) {
  return result.ok() ? "a capture of " + std::to_string(result.value().width) + " x " +
                           std::to_string(result.value().height)
                     : result.error().Describe();
}

// Forgets this process's peak resident size, so VmHWM tells the peak from now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void KillPageProcesses() {
  for (pid_t pid : Descendants("WebKitWebProcess")) kill(pid, SIGKILL);
}

// What a page is and what its capture must come to.
struct PageCase {
  const char* name;
  std::string path;
  // A failure: its kind and whole message. Without a message, a capture of
  // width x height.
  ErrorKind kind = ErrorKind::kInvalidArgument;
  std::string message;
  int width = 0;
  int height = 0;
};

PageCase Fails(const char* name, std::string path, ErrorKind kind, std::string message) {
  return PageCase{name, std::move(path), kind, std::move(message), 0, 0};
}
PageCase Captures(const char* name, std::string path, int width, int height) {
  return PageCase{name, std::move(path), ErrorKind::kInvalidArgument, "", width, height};
}

// 300 x 200 of green on a white page, at the top left of the body.
const std::string kBlock = "<div style='width:300px;height:200px;background:#00aa00'></div>";
std::string Html(const std::string& body_attributes, const std::string& body) {
  return "<!doctype html><html><body style='margin:0' " + body_attributes + ">" + body +
         "</body></html>";
}

class HostilePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new FixtureServer();
    window_ = new CaptureWindow();
    window_->view().set_limits(Limits());
  }
  static void TearDownTestSuite() {
    delete window_;
    delete server_;
    window_ = nullptr;
    server_ = nullptr;
  }

  static void AddHtml(const std::string& path, const std::string& html) {
    server_->AddPage(path, "text/html; charset=utf-8", html);
  }

  // Captures `path` on the server into `target` with the short limits and
  // the milestones to `progress`; prints what happened and how long it took.
  Result<CaptureReport> Capture(const std::string& path, const fs::path& target,
                                const ProgressFn& progress = {}) {
    const auto start = std::chrono::steady_clock::now();
    auto result =
        CaptureToJpeg(window_->view(), server_->Url(path), target, 85, Options(), progress);
    const long ms =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-34s %s (%ld ms)\n", path.substr(0, 34).c_str(), Describe(result).c_str(), ms);
    return result;
  }

  // Runs one case against a target that already holds an older picture, and
  // checks the outcome, the target and the folder.
  void Check(const PageCase& c, const ProgressFn& progress = {}) {
    SCOPED_TRACE(c.name);
    const fs::path target = scratch_ / "page.jpg";
    WriteFileBytes(target, kOldPicture);
    const auto result = Capture(c.path, target, progress);
    // The view has its own size back, whatever happened.
    EXPECT_EQ(window_->view().sizer().Width(), kViewWidth);
    EXPECT_EQ(window_->view().sizer().Height(), kViewHeight);
    if (!c.message.empty()) {
      ASSERT_FALSE(result.ok()) << Describe(result);
      EXPECT_EQ(result.error().message, c.message) << result.error().Describe();
      EXPECT_EQ(result.error().kind, c.kind) << result.error().Describe();
      EXPECT_EQ(ReadFileBytes(target), kOldPicture) << "the older picture was harmed";
    } else {
      ASSERT_TRUE(result.ok()) << Describe(result);
      auto picture = DecodeJpegFile(target);
      ASSERT_TRUE(picture.ok()) << picture.error().Describe();
      EXPECT_EQ(picture.value().width, c.width);
      EXPECT_EQ(picture.value().height, c.height);
    }
    // No temporary file, nothing else.
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"page.jpg"});
    fs::remove(target);
    ExpectNextCaptureWorks(c.name);
  }

  // The same view captures a plain page next.
  void ExpectNextCaptureWorks(const std::string& after) {
    const fs::path file = scratch_ / "next.jpg";
    const auto result = Capture(kNextPage, file);
    ASSERT_TRUE(result.ok()) << "the page after " << after << ": " << Describe(result);
    auto picture = DecodeJpegFile(file);
    ASSERT_TRUE(picture.ok()) << picture.error().Describe();
    EXPECT_EQ(picture.value().width, kNextWidth);
    EXPECT_EQ(picture.value().height, kNextHeight);
    EXPECT_TRUE(Near(picture.value().At(20, 20), StripeColor(0), 24));
    fs::remove(file);
  }

  static inline const std::string kOldPicture = "an older picture that must survive\n";
  static FixtureServer* server_;
  static CaptureWindow* window_;
  ScratchDir scratch_;
};

FixtureServer* HostilePageTest::server_ = nullptr;
CaptureWindow* HostilePageTest::window_ = nullptr;

unsigned ToplevelCount() {
  GList* windows = gtk_window_list_toplevels();
  const unsigned count = g_list_length(windows);
  g_list_free(windows);
  return count;
}

const std::string kLoadTimeout = "페이지를 4초 안에 다 불러오지 못했습니다.";
const std::string kEngineGone = "웹 엔진의 페이지 프로세스가 멈췄습니다.";

TEST_F(HostilePageTest, ScriptsThatNeverReturnAndLoadsThatNeverFinishEndInAMessage) {
  server_->AddNeverEnding("/forever.png", "image/png");
  server_->AddNeverEnding("/endless.html", "text/html");
  AddHtml("/loop-inline", Html("", kBlock + "<script>while (true) {}</script>"));
  AddHtml("/loop-onload", Html("onload='setTimeout(() => { while (true) {} }, 0)'", kBlock));
  AddHtml("/alerts-forever", Html("", kBlock + "<script>while (true) alert('again');</script>"));
  AddHtml("/image-forever", Html("", kBlock + "<img src='/forever.png'>"));
  const std::vector<PageCase> cases = {
      // The load never finishes; at the load limit the busy process is ended.
      Fails("endless loop in the page's script", "/loop-inline", ErrorKind::kTimeout, kLoadTimeout),
      // Loaded, then the first script call of the capture gets no answer.
      Fails("endless loop started from onload", "/loop-onload", ErrorKind::kTimeout,
            "페이지의 스크립트가 응답하지 않습니다."),
      Fails("alert() in an endless loop", "/alerts-forever", ErrorKind::kTimeout, kLoadTimeout),
      Fails("an image that never finishes", "/image-forever", ErrorKind::kTimeout, kLoadTimeout),
      Fails("a document that never finishes", "/endless.html", ErrorKind::kTimeout, kLoadTimeout),
  };
  for (const PageCase& c : cases) Check(c);
}

TEST_F(HostilePageTest, BodiesTooLargeAreRefusedBeforeTheViewGrows) {
  AddHtml("/tall-100k", Html("", "<div style='height:100000px'></div>"));
  AddHtml("/tall-10m", Html("", "<div style='height:10000000px'></div>"));
  AddHtml("/wide-100k", Html("", "<div style='width:100000px;height:10px'></div>"));
  AddHtml("/wide-10m", Html("", "<div style='width:10000000px;height:10px'></div>"));
  AddHtml("/square-30k", Html("", "<div style='width:30000px;height:30000px'></div>"));
  // The height is measured in the view's width (50), the width after that;
  // the message gives the picture's size with the margin (50 + 50 wide), and
  // says PNG would take it where PNG would.
  const std::vector<PageCase> cases = {
      Fails("100,000 px high", "/tall-100k", ErrorKind::kPageTooLarge,
            "페이지가 너무 커서 JPEG로 저장할 수 없습니다: 100 x 100050 픽셀 (한 변은 65,500 "
            "픽셀까지입니다). PNG로는 저장할 수 있습니다."),
      Fails("10,000,000 px high", "/tall-10m", ErrorKind::kPageTooLarge,
            "페이지가 너무 커서 JPEG로 저장할 수 없습니다: 100 x 10000050 픽셀 (한 변은 65,500 "
            "픽셀까지입니다)."),
      Fails("100,000 px wide", "/wide-100k", ErrorKind::kPageTooLarge,
            "페이지가 너무 커서 JPEG로 저장할 수 없습니다: 100050 x 60 픽셀 (한 변은 65,500 "
            "픽셀까지입니다)."),
      Fails("10,000,000 px wide", "/wide-10m", ErrorKind::kPageTooLarge,
            "페이지가 너무 커서 JPEG로 저장할 수 없습니다: 10000050 x 60 픽셀 (한 변은 65,500 "
            "픽셀까지입니다)."),
      // Each side fits; the whole does not, and is refused before the view
      // grows to 30,050 px.
      Fails("30,000 px square", "/square-30k", ErrorKind::kPageTooLarge,
            "페이지가 너무 커서 메모리에 담을 수 없습니다: 30050 x 30050 픽셀."),
  };
  // The largest size the view was given while the case ran.
  struct Largest {
    int width = 0;
    int height = 0;
  } largest;
  const gulong handler =
      g_signal_connect(window_->view().widget(), "size-allocate",
                       G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, Largest* seen) {
                         seen->width = std::max(seen->width, area->width);
                         seen->height = std::max(seen->height, area->height);
                       }),
                       &largest);
  for (const PageCase& c : cases) {
    largest = {};
    ResetPeak();
    const long peak_before = StatusKb(getpid(), "VmHWM");
    Check(c);
    const long peak_growth = StatusKb(getpid(), "VmHWM") - peak_before;
    std::printf("    %s: peak resident size +%ld kB, largest view %d x %d\n", c.name, peak_growth,
                largest.width, largest.height);
    // Largest over the case and the next page's capture (250 x 170).
    EXPECT_LE(largest.width, std::max(kViewWidth, kNextWidth)) << c.name;
    EXPECT_LE(largest.height, std::max(kViewHeight, kNextHeight)) << c.name;
    // A bitmap of the refused picture would be 20 MB at the least.
    EXPECT_LT(peak_growth, 16 * 1024) << c.name;
  }
  g_signal_handler_disconnect(window_->view().widget(), handler);
}

TEST_F(HostilePageTest, BodiesOfNoSizeAndDocumentsWithoutABody) {
  AddHtml("/no-height", "<!doctype html><body style='margin:0;height:0'></body>");
  AddHtml("/no-width", "<!doctype html><body style='margin:0;width:0;height:300px'></body>");
  server_->AddPage("/drawing.svg", "image/svg+xml",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>"
                   "<rect width='400' height='300' fill='#00f'/></svg>");
  server_->AddPage("/data.xml", "application/xml", "<root><item>1</item></root>");
  server_->AddPage("/plain.txt", "text/plain; charset=utf-8", "plain text\n둘째 줄\n");
  AddHtml("/frames",
          "<!doctype html><html><frameset cols='50%,50%'><frame src='/stripes?w=100&h=100'>"
          "<frame src='/stripes?w=100&h=100'></frameset></html>");
  const std::vector<PageCase> cases = {
      // An empty page is still a page: the picture is the margin alone, the
      // body being as wide as the view (50) and 0 high.
      Captures("body of no height", "/no-height", kViewWidth + kPageMargin, kPageMargin),
      Captures("body of no width", "/no-width", kPageMargin, 300 + kPageMargin),
      Fails("SVG document", "/drawing.svg", ErrorKind::kNoBody, "문서에 본문(body)이 없습니다."),
      Fails("XML document", "/data.xml", ErrorKind::kNoBody, "문서에 본문(body)이 없습니다."),
      // The frameset is the body and fills the view, whatever its size.
      Captures("frameset", "/frames", kViewWidth + kPageMargin, kViewHeight + kPageMargin),
  };
  for (const PageCase& c : cases) Check(c);

  // The engine shows text in a document of its own, which has a body.
  SCOPED_TRACE("text/plain");
  const fs::path file = scratch_ / "text.jpg";
  const auto result = Capture("/plain.txt", file);
  ASSERT_TRUE(result.ok()) << Describe(result);
  auto picture = DecodeJpegFile(file);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_GT(picture.value().width, kPageMargin);
  EXPECT_GT(picture.value().height, kPageMargin);
}

// A table of pages that fight the capture; each row's page is written inline.
TEST_F(HostilePageTest, PagesThatGoElsewhereOpenWindowsDownloadOrRaiseDialogs) {
  const std::string download = "/tolvane-hostile-download.bin";
  server_->AddDownload(download);
  const std::string away = "location.replace(\"/stripes?w=300&h=100\")";
  // The image holds the load back, so the page leaves while it still loads.
  AddHtml("/replace-inline", Html("", kBlock + "<img src='/color/ff0000.png?delay=1000'><script>" +
                                          away + "</script>"));
  AddHtml("/replace-onload", Html("onload='" + away + "'", kBlock));
  // Leaves when the capture first enlarges the view, and only then.
  AddHtml("/replace-later", Html("", kBlock + "<script>addEventListener('resize', () => " + away +
                                         ", {once: true});</script>"));
  AddHtml("/round-and-round", Html("onload='location.replace(\"/round-and-round\")'", kBlock));
  AddHtml("/windows",
          Html("", kBlock + "<script>for (let i = 0; i < 1000; i++) window.open('/stripes');"
                            "setInterval(() => window.open('/stripes'), 1);</script>"));
  AddHtml("/click-download",
          Html("style='margin:0;height:200px' onload='document.getElementById(\"d\").click()'",
               kBlock + "<a id='d' style='position:absolute' href='" + download + "'>x</a>"));
  AddHtml("/save-link", Html("onload='document.getElementById(\"d\").click()'",
                             kBlock + "<a id='d' style='position:absolute' download href='" +
                                 download + "'>x</a>"));
  AddHtml("/alerts", Html("", kBlock + "<script>for (let i = 0; i < 2000; i++) alert(i);"
                                       "confirm('sure?'); prompt('name?');"
                                       "setInterval(() => alert('again'), 0);</script>"));
  const unsigned toplevels = ToplevelCount();
  const std::vector<PageCase> cases = {
      // Before the load has finished the page may still go elsewhere, as it
      // would in a browser; the page it arrives at is captured.
      Captures("location.replace while loading", "/replace-inline", 300 + kPageMargin,
               100 + kPageMargin),
      // The engine starts that navigation once the load has finished.
      Captures("location.replace from onload", "/replace-onload", 300 + kPageMargin,
               100 + kPageMargin),
      // Once the capture has begun, the page that loaded is captured.
      Captures("location.replace during the capture", "/replace-later", 300 + kPageMargin,
               200 + kPageMargin),
      Fails("a page that sends itself on forever", "/round-and-round", ErrorKind::kLoadFailed,
            "페이지가 다른 주소로 끝없이 넘어갑니다."),
      Captures("window.open in a loop", "/windows", 300 + kPageMargin, 200 + kPageMargin),
      Captures("a link to a download clicked", "/click-download", 300 + kPageMargin,
               200 + kPageMargin),
      Captures("a download link clicked", "/save-link", 300 + kPageMargin, 200 + kPageMargin),
      Captures("alert() 2,000 times, then forever", "/alerts", 300 + kPageMargin,
               200 + kPageMargin),
      Fails("a download as the address", download, ErrorKind::kLoadFailed,
            "이 주소는 웹 페이지가 아니라 내려받는 파일입니다."),
  };
  for (const PageCase& c : cases) Check(c);
  // No window came of window.open.
  EXPECT_EQ(ToplevelCount(), toplevels);
  // Nothing was downloaded where the engine would put it.
  const std::string name = download.substr(1);
  for (const char* dir :
       {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir(), g_get_tmp_dir()}) {
    if (dir != nullptr) {
      EXPECT_FALSE(fs::exists(fs::path(dir) / name)) << dir;
    }
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / name));
}

TEST_F(HostilePageTest, PageProcessThatDiesGivesAMessageAndTheNextCaptureWorks) {
  server_->AddNeverEnding("/endless-page.html", "text/html");
  const std::vector<pid_t> before = Descendants("WebKitWebProcess");
  ASSERT_FALSE(before.empty()) << "no page process found among this program's children";

  struct KillCase {
    const char* name;
    std::string path;
    int at_milestone;  // 0: from a timer while the page loads
    PageCase outcome;
  };
  const std::vector<KillCase> cases = {
      {"while the page loads", "/endless-page.html", 0,
       Fails("", "/endless-page.html", ErrorKind::kEngine, kEngineGone)},
      {"once loaded", "/fixtures/blocks.html", 30,
       Fails("", "/fixtures/blocks.html", ErrorKind::kEngine, kEngineGone)},
      // 40,000 px high: drawn in two bands.
      {"as the drawing starts", "/stripes?w=100&h=40000", 50,
       Fails("", "/stripes?w=100&h=40000", ErrorKind::kEngine, kEngineGone)},
      // The picture is drawn: it is written, whatever the page does now.
      {"once drawn", "/fixtures/blocks.html", 70,
       Captures("", "/fixtures/blocks.html", kBlocksPageWidth + kPageMargin,
                kBlocksPageHeight + kPageMargin)},
  };
  for (const KillCase& k : cases) {
    PageCase c = k.outcome;
    c.name = k.name;
    ProgressFn progress;
    int killed = 0;
    if (k.at_milestone == 0) {
      g_timeout_add(
          500,
          +[](gpointer data) -> gboolean {
            *static_cast<int*>(data) += static_cast<int>(Descendants("WebKitWebProcess").size());
            KillPageProcesses();
            return G_SOURCE_REMOVE;
          },
          &killed);
    } else {
      progress = [&](int milestone) {
        if (milestone != k.at_milestone) return;
        killed += static_cast<int>(Descendants("WebKitWebProcess").size());
        KillPageProcesses();
      };
    }
    Check(c, progress);
    EXPECT_GE(killed, 1) << k.name << ": no page process was killed";
  }
  // The ended processes are gone, not piling up.
  const auto now = Descendants("WebKitWebProcess");
  EXPECT_LE(now.size(), before.size());
  for (pid_t pid : before) EXPECT_EQ(std::count(now.begin(), now.end(), pid), 0);
}

// Grows by 128 MB of written memory every few milliseconds for as long as it
// lives; the image that never arrives keeps the load from finishing, so only
// the memory limit (or the load limit) can end it.
const std::string kMemoryHog =
    Html("", kBlock +
                 "<img src='/hog-forever.png'><script>"
                 "const kept = [];"
                 "const grow = () => { for (let i = 0; i < 8; i++) {"
                 "  const b = new Uint8Array(16 << 20); b.fill(7); kept.push(b); }"
                 "  setTimeout(grow, 0); };"
                 "grow();</script>");

TEST_F(HostilePageTest, APageOverTheMemoryLimitFailsWithinSecondsAndTheNextCaptureWorks) {
  server_->AddNeverEnding("/hog-forever.png", "image/png");
  AddHtml("/memory-hog", kMemoryHog);
  EngineOptions options;
  options.memory_limit_mb = 768;
  CaptureWindow limited(options);
  limited.view().set_limits(Limits());
  const fs::path target = scratch_ / "hog.jpg";
  WriteFileBytes(target, kOldPicture);
  // The program's own load limit, not this file's short one: how fast the
  // page grows depends on how busy the machine is (1 to 4 s to pass 768 MB
  // beside other tests), and only the memory limit may end it here.
  CaptureOptions hog_options = Options();
  hog_options.load_limit = CaptureOptions{}.load_limit;
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      CaptureToJpeg(limited.view(), server_->Url("/memory-hog"), target, 85, hog_options);
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("  memory hog under a 768 MB limit: %s (%lld ms)\n", Describe(result).c_str(),
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  ASSERT_FALSE(result.ok());
  // Not the load limit's time-out: the memory limit ended it first.
  EXPECT_EQ(result.error().kind, ErrorKind::kEngine) << result.error().Describe();
  EXPECT_EQ(result.error().message, "페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다.");
  EXPECT_EQ(result.error().detail, "the page used too much memory");
  EXPECT_EQ(ReadFileBytes(target), kOldPicture);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"hog.jpg"});

  // The same view captures the next page in a fresh process.
  const fs::path next = scratch_ / "after-hog.jpg";
  const auto after = CaptureToJpeg(limited.view(), server_->Url(kNextPage), next, 85, Options());
  ASSERT_TRUE(after.ok()) << Describe(after);
  auto picture = DecodeJpegFile(next);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, kNextWidth);
  EXPECT_EQ(picture.value().height, kNextHeight);
}

// What one capture leaves for the next: a page writes something into the
// website data of its origin, and a later page of the same origin is
// captured. The later page shows a 300 x 100 block when it finds nothing
// of the earlier one, and 300 x 200 when it does (or when something other
// than the server answered it).
struct CarryOverCase {
  const char* name;
  std::string first_path;
  std::string first_html;
  std::string second_path;
  std::string second_html;
};

std::string BlockOf(int height, const char* color) {
  return "<div style='width:300px;height:" + std::to_string(height) + "px;background:" + color +
         "'></div>";
}

// A page that shows the found block when `found` (a script expression) is true.
std::string Reader(const std::string& found) {
  return "<!doctype html><html><body style='margin:0'><script>"
         "document.write(" +
         found + " ? \"" + BlockOf(200, "#ff0000") + "\" : \"" + BlockOf(100, "#00aa00") +
         "\");</script></body></html>";
}

TEST_F(HostilePageTest, NothingOfOneCaptureReachesTheNext) {
  // The worker answers every page of its scope with a page of its own; it
  // is active well before the first page's delayed image lets the load end.
  server_->AddPage("/carry/worker.js", "text/javascript",
                   "self.addEventListener('install', () => self.skipWaiting());"
                   "self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));"
                   "self.addEventListener('fetch', e => { if (e.request.mode === 'navigate') "
                   "e.respondWith(new Response(\"<!doctype html><body style='margin:0'>" +
                       BlockOf(200, "#ff0000") +
                       "</body>\", {headers: {'Content-Type': 'text/html'}})); });");
  const std::string delayed = "<img src='/color/00aa00.png?delay=1500'>";
  const std::vector<CarryOverCase> cases = {
      {"a service worker", "/carry/register.html",
       Html("", kBlock + delayed +
                    "<script>navigator.serviceWorker.register('/carry/worker.js', "
                    "{scope: '/carry/'});</script>"),
       "/carry/second.html", Html("", BlockOf(100, "#00aa00"))},
      {"a cookie", "/cookie/write.html",
       Html("", kBlock + "<script>document.cookie = 'tolvane=1; max-age=3600; path=/';</script>"),
       "/cookie/read.html", Reader("document.cookie.includes('tolvane=')")},
      {"local storage", "/storage/write.html",
       Html("", kBlock + "<script>localStorage.setItem('tolvane', '1');</script>"),
       "/storage/read.html", Reader("localStorage.getItem('tolvane') !== null")},
      {"an IndexedDB database", "/idb/write.html",
       Html("", kBlock + delayed +
                    "<script>indexedDB.open('tolvane', 1).onupgradeneeded = e => "
                    "e.target.result.createObjectStore('kept');</script>"),
       "/idb/read.html",
       // Known only once the list of databases arrives; the load waits for it.
       "<!doctype html><html><body style='margin:0'><script>"
       "document.write(\"<img id='hold' src='/color/000000.png?delay=800'>\");"
       "indexedDB.databases().then(list => { document.getElementById('hold').remove();"
       "document.body.insertAdjacentHTML('beforeend', list.some(d => d.name === 'tolvane') ? \"" +
           BlockOf(200, "#ff0000") + "\" : \"" + BlockOf(100, "#00aa00") +
           "\"); });</script></body></html>"},
  };
  for (const CarryOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    AddHtml(c.first_path, c.first_html);
    AddHtml(c.second_path, c.second_html);
    const fs::path first = scratch_ / "first.jpg";
    const auto written = Capture(c.first_path, first);
    ASSERT_TRUE(written.ok()) << Describe(written);
    server_->ClearRequests();
    const fs::path second = scratch_ / "second.jpg";
    const auto result = Capture(c.second_path, second);
    ASSERT_TRUE(result.ok()) << Describe(result);
    auto picture = DecodeJpegFile(second);
    ASSERT_TRUE(picture.ok()) << picture.error().Describe();
    EXPECT_EQ(picture.value().height, 100 + kPageMargin)
        << "the later page found the earlier one's data";
    EXPECT_TRUE(Near(picture.value().At(20, 20), Rgb{0, 0xaa, 0}, 24));
    EXPECT_EQ(server_->RequestCount(c.second_path), 1)
        << "the server did not answer the later page";
    fs::remove(first);
    fs::remove(second);
  }
}

// Addresses that lead to no page of the web: a script, or a server's
// redirect to a file of this computer (which the engine refuses by ending
// the page's process).
TEST_F(HostilePageTest, AddressesThatAreNoWebPageFailAtOnceWithTheirOwnMessage) {
  server_->AddRedirect("/to-a-file", "file:///etc/hostname");
  server_->AddRedirect("/to-a-page", "/fixtures/blocks.html");
  struct Case {
    const char* name;
    std::string address;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"javascript:", "javascript:alert(1)", ErrorKind::kInvalidArgument,
       "javascript: 주소는 페이지가 아니라서 저장할 수 없습니다."},
      {"JavaScript: in capitals", "JavaScript:void(0)", ErrorKind::kInvalidArgument,
       "javascript: 주소는 페이지가 아니라서 저장할 수 없습니다."},
      {"a redirect to a local file", server_->Url("/to-a-file"), ErrorKind::kLoadFailed,
       "이 주소는 이 컴퓨터의 파일로 넘겨 보내서 열지 않았습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = scratch_ / "page.jpg";
    const auto start = std::chrono::steady_clock::now();
    const auto result = CaptureToJpeg(window_->view(), c.address, target, 85, Options());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().Describe();
    EXPECT_EQ(result.error().message, c.message) << result.error().Describe();
    // Well before the load limit.
    EXPECT_LT(took, kLoadLimit / 2);
    EXPECT_FALSE(fs::exists(target));
    if (c.kind == ErrorKind::kLoadFailed) {
      EXPECT_NE(result.error().detail.find("file:///etc/hostname"), std::string::npos)
          << result.error().Describe();
    }
    ExpectNextCaptureWorks(c.name);
  }
  // A redirect to another page of the web is followed as before.
  const fs::path followed = scratch_ / "followed.jpg";
  const auto result = Capture("/to-a-page", followed);
  ASSERT_TRUE(result.ok()) << Describe(result);
  EXPECT_EQ(result.value().height, kBlocksPageHeight + kPageMargin);
}

TEST_F(HostilePageTest, TheSandboxIsKnownAndStaleNotesAreRemoved) {
  // The suite's captures have run a page process by now.
  ExpectNextCaptureWorks("the start");
  ASSERT_TRUE(PageProcessSandboxed().has_value()) << "the page process was never looked at";
  if (SandboxAvailable() && !fs::exists("/.flatpak-info")) {
    EXPECT_TRUE(*PageProcessSandboxed())
        << "bubblewrap runs here, but the page process is outside it";
  }

  // The notes of a process that has ended go when the next engine starts;
  // those of a process that still runs stay.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  const fs::path notes = fs::path(g_get_user_cache_dir()) / ".flatpak";
  auto make_note = [&](pid_t pid) {
    const fs::path folder = notes / ("webkit-" + std::to_string(pid) + "-1");
    fs::create_directories(folder);
    WriteFileBytes(folder / "bwrapinfo.json", "{\"child-pid\": 2}\n");
    return folder;
  };
  const fs::path stale = make_note(ended);
  const fs::path live = make_note(running);
  { CaptureWindow fresh; }
  EXPECT_FALSE(fs::exists(stale)) << "the note of an ended process stayed";
  EXPECT_TRUE(fs::exists(live / "bwrapinfo.json")) << "the note of a running process went";
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  fs::remove_all(live);
  std::error_code ignored;
  fs::remove(notes, ignored);  // only when empty
}

}  // namespace
}  // namespace tolvane::test

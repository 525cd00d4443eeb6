// tolvane-capture's page options: each one's effect on a picture of one
// fixture page, the headers and user agent sent with every request of a page
// (and with the program's own redirect check), and the options that fail.
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/CommandSuite.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class CaptureCommandTest : public CommandSuite {};

// A page of 40-px rows, 400 px wide, each red until the option it stands
// for acts on it (then green), and a last row holding the #sel element.
constexpr const char* kOptionsPage = R"html(<!doctype html>
<html><head><style>
html { background: #fff; } body { margin: 0; width: 400px; }
body > div { height: 40px; background: #f00; }
@media (prefers-color-scheme: dark) { #scheme { background: #0f0; } }
@media print { #media { background: #0f0; } }
#rm, #hide { background: #00f; }
#last { background: #0ff; position: relative; }
#sel { position: absolute; left: 50px; top: 10px; width: 100px; height: 20px; background: #00f; }
</style></head><body>
<div id=ua></div><div id=scheme></div><div id=media></div><div id=js></div><div id=wait></div>
<div id=late></div><div id=rm></div><div id=hide></div><div id=last><div id=sel></div></div>
<script>
if (navigator.userAgent === 'TolvaneTest/1.0') ua.style.background = '#0f0';
setTimeout(() => { wait.style.background = '#0f0'; window.ready = true; }, 2000);
addEventListener('load', () => setTimeout(() => { late.style.background = '#0f0'; }, 1500));
</script></body></html>)html";

// The rows of kOptionsPage, top to bottom.
enum Row { kUa, kScheme, kMedia, kJs, kWait, kLate, kRemoved, kHidden, kLast, kRows };
constexpr int kRowHeight = 40;

// A server that notes the headers each request came with; the fixture server
// does not keep them. Its own thread and main context, as the fixture
// server's, so it answers while the test waits for the command.
class HeaderServer {
 public:
  HeaderServer() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return port_ != 0 || failed_; });
  }
  ~HeaderServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Path -> the headers named `name` it was asked with ("-" when absent).
  std::map<std::string, std::string> Seen(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> seen;
    for (const auto& [path, headers] : requests_) {
      const auto found = headers.find(name);
      seen[path] = found == headers.end() ? "-" : found->second;
    }
    return seen;
  }

 private:
  void Run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, Handle, this, nullptr);
    GError* error = nullptr;
    if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      GSList* uris = soup_server_get_uris(server);
      std::lock_guard lock(mutex_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      std::lock_guard lock(mutex_);
      failed_ = true;
      g_error_free(error);
    }
    ready_.notify_all();
    if (!failed_) g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }
  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<HeaderServer*>(data);
    {
      std::lock_guard lock(self->mutex_);
      // The last request of each path counts.
      auto& headers = self->requests_[path];
      headers.clear();
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) headers[name] = value;
    }
    if (path == std::string("/to-file")) {
      soup_server_message_set_redirect(message, 302, "file:///etc/hostname");
      return;
    }
    const std::string page = path == std::string("/style.css")
                                 ? "body { background: #0f0; }"
                                 : "<!doctype html><link rel=stylesheet href=/style.css>"
                                   "<body style='margin:0;width:100px;height:50px'></body>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message,
                                     path == std::string("/style.css") ? "text/css" : "text/html",
                                     SOUP_MEMORY_COPY, page.data(), page.size());
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int port_ = 0;
  bool failed_ = false;
  std::map<std::string, std::map<std::string, std::string>> requests_;
};

// One fixture page with a row per option, captured without and with the
// options: the rows are checked together so each option's effect is seen
// against the same plain picture.
TEST_F(CaptureCommandTest, EachPageOptionActsOnThePicture) {
  server_.AddPage("/options.html", "text/html", kOptionsPage);
  const std::string url = Quote(server_.Url("/options.html"));
  const std::string viewport = "--width 400 --height 100 ";

  auto row_colour = [](const DecodedJpeg& p, int row) {
    return p.At(200, row * kRowHeight + kRowHeight / 2);
  };
  // Without options every row is as the page made it.
  ASSERT_EQ(Capture(viewport + url + " " + Quote(Dir() / "plain.png")).status, 0);
  const DecodedJpeg plain = ExpectPng(Dir() / "plain.png");
  ASSERT_EQ(std::make_pair(plain.width, plain.height), std::make_pair(400, kRows * kRowHeight));
  for (Row row : {kUa, kScheme, kMedia, kJs, kWait, kLate}) {
    EXPECT_EQ(row_colour(plain, row), kRed) << "row " << row;
  }
  EXPECT_EQ(row_colour(plain, kRemoved), kBlue);
  EXPECT_EQ(row_colour(plain, kHidden), kBlue);

  // Every option at once: each turns its row green, the removed row goes and
  // the rows under it move up, the hidden one shows the page behind it.
  const ProcessRun all =
      Capture(viewport +
              "--user-agent TolvaneTest/1.0 --color-scheme dark --media print "
              "--javascript \"document.getElementById('js').style.background = '#0f0'\" "
              "--wait-for window.ready --remove '#rm' --hide '#hide' " +
              url + " " + Quote(Dir() / "all.png"));
  ASSERT_EQ(all.status, 0) << all.err;
  const DecodedJpeg changed = ExpectPng(Dir() / "all.png");
  ASSERT_EQ(std::make_pair(changed.width, changed.height),
            std::make_pair(400, (kRows - 1) * kRowHeight));
  for (Row row : {kUa, kScheme, kMedia, kJs, kWait}) {
    EXPECT_EQ(row_colour(changed, row), kGreen) << "row " << row;
  }
  EXPECT_EQ(row_colour(changed, kRemoved), kWhite);             // #hide, moved up into #rm's place
  EXPECT_EQ(row_colour(changed, kHidden), (Rgb{0, 255, 255}));  // #last, moved up

  // --delay waits on: the row the page turns green 1.5 s after its load.
  ASSERT_EQ(Capture(viewport + "--delay 2500 " + url + " " + Quote(Dir() / "late.png")).status, 0);
  EXPECT_EQ(row_colour(ExpectPng(Dir() / "late.png"), kLate), kGreen);

  // A promise is awaited; what it changes is in the picture.
  ASSERT_EQ(Capture(viewport +
                    "--javascript \"new Promise(done => setTimeout(() => { "
                    "document.getElementById('js').style.background = '#00f'; done(); }, 300))\" " +
                    url + " " + Quote(Dir() / "promise.png"))
                .status,
            0);
  EXPECT_EQ(row_colour(ExpectPng(Dir() / "promise.png"), kJs), kBlue);
  // Statements run as an async function's body, awaiting inside.
  ASSERT_EQ(Capture(viewport +
                    "--javascript \"const row = document.getElementById('js'); "
                    "await new Promise(done => setTimeout(done, 200)); "
                    "row.style.background = '#00f';\" " +
                    url + " " + Quote(Dir() / "statements.png"))
                .status,
            0);
  EXPECT_EQ(row_colour(ExpectPng(Dir() / "statements.png"), kJs), kBlue);

  // --selector: the element's box only.
  ASSERT_EQ(Capture(viewport + "--selector '#sel' " + url + " " + Quote(Dir() / "sel.png")).status,
            0);
  const DecodedJpeg box = ExpectPng(Dir() / "sel.png");
  EXPECT_EQ(std::make_pair(box.width, box.height), std::make_pair(100, 20));
  if (box.width == 100 && box.height == 20) {
    EXPECT_EQ(box.At(0, 0), kBlue);
    EXPECT_EQ(box.At(99, 19), kBlue);
  }

  // --scale 2: twice the pixels, the rows in the same places at twice the size.
  ASSERT_EQ(Capture(viewport + "--scale 2 " + url + " " + Quote(Dir() / "x2.png")).status, 0);
  const DecodedJpeg scaled = ExpectPng(Dir() / "x2.png");
  EXPECT_EQ(std::make_pair(scaled.width, scaled.height),
            std::make_pair(800, kRows * kRowHeight * 2));
  if (scaled.height == kRows * kRowHeight * 2) {
    EXPECT_EQ(scaled.At(400, kRemoved * kRowHeight * 2 + 2), kBlue);
    EXPECT_EQ(scaled.At(400, kRemoved * kRowHeight * 2 - 2), kRed);
  }
}

TEST_F(CaptureCommandTest, HeadersAndUserAgentGoWithEveryRequestOfThePage) {
  HeaderServer headers;
  const ProcessRun run = Capture(
      "--width 100 --height 50 --header 'X-Tolvane-Test: one two' "
      "--header 'Accept-Language: ko' --user-agent TolvaneTest/2.0 " +
      Quote(headers.Url("/page")) + " " + Quote(Dir() / "h.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The style sheet came, with the headers, and made the page green.
  EXPECT_EQ(ExpectPng(Dir() / "h.png").At(50, 25), kGreen);
  using Seen = std::map<std::string, std::string>;
  EXPECT_EQ(headers.Seen("X-Tolvane-Test"),
            (Seen{{"/page", "one two"}, {"/style.css", "one two"}}));
  EXPECT_EQ(headers.Seen("Accept-Language"), (Seen{{"/page", "ko"}, {"/style.css", "ko"}}));
  EXPECT_EQ(headers.Seen("User-Agent"),
            (Seen{{"/page", "TolvaneTest/2.0"}, {"/style.css", "TolvaneTest/2.0"}}));
}

// The engine ends the page's process on a redirect to a file; the program
// then asks the server itself where the address leads, as the page asked.
TEST_F(CaptureCommandTest, TheRedirectCheckAsksWithThePagesHeaders) {
  HeaderServer headers;
  const ProcessRun run = Capture("--header 'X-Tolvane-Test: three' --user-agent TolvaneTest/3.0 " +
                                 Quote(headers.Url("/to-file")) + " " + Quote(Dir() / "r.png"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("redirected to a local file: file:///etc/hostname"), std::string::npos)
      << run.err;
  // The last request for the address is the program's own.
  EXPECT_EQ(headers.Seen("X-Tolvane-Test")["/to-file"], "three");
  EXPECT_EQ(headers.Seen("User-Agent")["/to-file"], "TolvaneTest/3.0");
}

TEST_F(CaptureCommandTest, PageOptionsThatFailSayWhy) {
  server_.AddPage("/options.html", "text/html", kOptionsPage);
  const std::string url = server_.Url("/options.html");
  struct Case {
    std::string args;
    std::string reason_part;
  };
  const Case cases[] = {
      {"--javascript \"throw new Error('the page is not ready')\"", "Error: the page is not ready"},
      {"--javascript 'nosuchfunction()'", "nosuchfunction"},
      {"--wait-for 'window.never === 1' --timeout 2", "--wait-for window.never === 1"},
      {"--remove 'p:::x'", "not a valid CSS selector: p:::x"},
      {"--selector '#nothing-here'", "#nothing-here"},
  };
  for (const auto& c : cases) {
    const fs::path file = Dir() / "fail.png";
    const ProcessRun run = Capture(c.args + " " + Quote(url) + " " + Quote(file));
    EXPECT_EQ(run.status, 1) << c.args;
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << c.args << ": " << run.err;
    EXPECT_EQ(lines[0].rfind("tolvane-capture: " + url + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason_part), std::string::npos) << c.args << ": " << lines[0];
    EXPECT_FALSE(fs::exists(file)) << c.args;
  }
}

}  // namespace
}  // namespace tolvane::test

// tolvane-capture, run as a program against pages served by the test: the
// window's bytes with --window, the layout viewport and margin, the formats
// and standard output, HTTP errors, every page option's effect on a picture,
// batches (failing lines, a generator on standard input), the terminal, exit
// statuses and usage errors, and the private display.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/Unit1.h"
#include "base/GObjectPtr.h"
#include "platform/MessageBox.h"
#include "support/CaptureHarness.h"
#include "support/FixtureServer.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using test::DecodedJpeg;

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` through /bin/sh, so tests can redirect standard input.
ProcessRun Shell(const std::string& command) {
  ProcessRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    &out, &err, &wait_status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  GCharPtr out_owner(out);
  GCharPtr err_owner(err);
  run.out = out ? out : "";
  run.err = err ? err : "";
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

std::string Quote(const std::string& s) { return GCharPtr(g_shell_quote(s.c_str())).get(); }

std::string Command() { return Quote(std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture"); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The picture's size from its SOF0 marker.
std::pair<int, int> JpegSize(const fs::path& path) {
  const std::string data = ReadFile(path);
  for (size_t i = 2; i + 9 < data.size();) {
    if (static_cast<unsigned char>(data[i]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(data[i + 1]);
    const size_t length =
        (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
    if (marker == 0xC0) {
      const int height =
          (static_cast<unsigned char>(data[i + 5]) << 8) | static_cast<unsigned char>(data[i + 6]);
      const int width =
          (static_cast<unsigned char>(data[i + 7]) << 8) | static_cast<unsigned char>(data[i + 8]);
      return {width, height};
    }
    i += 2 + length;
  }
  return {0, 0};
}

DecodedJpeg ExpectPng(const fs::path& path) {
  auto decoded = test::DecodePngFile(path);
  EXPECT_TRUE(decoded.ok()) << path << ": " << decoded.error().Describe();
  return decoded.ok() ? std::move(decoded).value() : DecodedJpeg{};
}

DecodedJpeg ExpectJpeg(const fs::path& path) {
  auto decoded = test::DecodeJpegFile(path);
  EXPECT_TRUE(decoded.ok()) << path << ": " << decoded.error().Describe();
  return decoded.ok() ? std::move(decoded).value() : DecodedJpeg{};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The engine's own warnings about a missing accessibility bus are not ours.
    std::string line = text.substr(start, end - start);
    if (line.find("a11y bus") == std::string::npos && !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A port nothing listens on: bound once, then closed.
int ClosedPort() {
  auto server = std::make_unique<test::FixtureServer>();
  const int port = server->port();
  server.reset();
  return port;
}

// Every pixel of a picture of blocks.html at (left, top) with `margin`
// pixels of its white background around the 1000 x 3000 body: exact, as a
// lossless picture must be. Returns the first differing pixel, if any.
std::string FirstWrongBlockPixel(const DecodedJpeg& picture, int left, int top) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      Rgb want = test::kBlocksPageBackground;
      for (const auto& block : test::BlocksPageLayout()) {
        const int bx = x - left;
        const int by = y - top;
        if (bx >= block.x && bx < block.x + block.width && by >= block.y &&
            by < block.y + block.height) {
          want = block.color;
        }
      }
      if (picture.At(x, y) != want) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               test::ToHex(picture.At(x, y)) + ", not " + test::ToHex(want);
      }
    }
  }
  return {};
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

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

class CaptureCommandTest : public testing::Test {
 protected:
  fs::path Dir() const { return dir_.path(); }
  // Runs the command with `args` (already quoted where needed).
  ProcessRun Capture(const std::string& args) { return Shell(Command() + " " + args); }

  test::FixtureServer server_;
  test::ScratchDir dir_;
};

TEST_F(CaptureCommandTest, WindowOptionGivesTheWindowsBytes) {
  Gtk::Main::init_gtkmm_internals();
  const std::string url = server_.Url("/fixtures/blocks.html");
  const fs::path window_file = Dir() / "window";  // the window's name rule adds ".jpg"

  std::vector<std::string> messages;
  SetMessageHook([&](const std::string&, const std::string& text) { messages.push_back(text); });
  SaveDialog::SetHook([&](const SaveDialog&) { return std::optional<std::string>(window_file); });
  {
    TForm1 form(url);
    form.show();
    WaitUntil([&] { return form.get_mapped(); }, std::chrono::seconds(5));
    form.barQ.set_value(70);
    form.Button1Click();
  }
  SaveDialog::SetHook(nullptr);
  SetMessageHook(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "파일명 : " + window_file.string() + ".jpg\r\n저장이 완료되었습니다.");

  const ProcessRun run =
      Capture("--window --quality 70 " + Quote(url) + " " + Quote(Dir() / "cli.jpg"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Lines(run.err).empty()) << run.err;
  const std::string from_window = ReadFile(Dir() / "window.jpg");
  const std::string from_command = ReadFile(Dir() / "cli.jpg");
  ASSERT_FALSE(from_window.empty());
  EXPECT_EQ(JpegSize(Dir() / "cli.jpg"), std::make_pair(1050, 3050));
  EXPECT_TRUE(from_window == from_command) << "the two files differ";
}

TEST_F(CaptureCommandTest, ViewportWidthAndMarginMakeTheExtent) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "<p>Tolvane saves a whole web page as one picture. 한 장으로 저장합니다. </p>";
  }
  server_.AddPage("/flow.html", "text/html; charset=utf-8",
                  "<!doctype html><html><body style='margin:8px'>" + text + "</body></html>");
  const std::string flow = server_.Url("/flow.html");
  const std::string blocks = server_.Url("/fixtures/blocks.html");

  // The default viewport is 1280 wide: the flowing page is that wide.
  ASSERT_EQ(Capture(Quote(flow) + " " + Quote(Dir() / "default.png")).status, 0);
  const DecodedJpeg wide = ExpectPng(Dir() / "default.png");
  EXPECT_EQ(wide.width, 1280);
  ASSERT_EQ(Capture("--width 400 " + Quote(flow) + " " + Quote(Dir() / "w400.png")).status, 0);
  const DecodedJpeg narrow = ExpectPng(Dir() / "w400.png");
  EXPECT_EQ(narrow.width, 400);
  // Narrower text runs over more lines.
  EXPECT_GT(narrow.height, wide.height);

  // The block page at a viewport as wide as its body: exactly its 1000 x 3000,
  // every pixel in place; a margin adds its white background all round.
  ASSERT_EQ(Capture("--width 1000 " + Quote(blocks) + " " + Quote(Dir() / "exact.png")).status, 0);
  const DecodedJpeg exact = ExpectPng(Dir() / "exact.png");
  EXPECT_EQ(std::make_pair(exact.width, exact.height), std::make_pair(1000, 3000));
  EXPECT_EQ(FirstWrongBlockPixel(exact, 0, 0), "");
  ASSERT_EQ(
      Capture("--width 1000 --margin 20 " + Quote(blocks) + " " + Quote(Dir() / "m.png")).status,
      0);
  const DecodedJpeg margin = ExpectPng(Dir() / "m.png");
  EXPECT_EQ(std::make_pair(margin.width, margin.height), std::make_pair(1040, 3040));
  EXPECT_EQ(FirstWrongBlockPixel(margin, 20, 20), "");

  // The viewport's height is what 100vh is, however tall the page.
  server_.AddPage("/vh.html", "text/html",
                  "<!doctype html><body style='margin:0'><div style='height:100vh;"
                  "background:#f00'></div><div style='height:500px;background:#00f'></div>");
  ASSERT_EQ(Capture("--width 300 --height 200 " + Quote(server_.Url("/vh.html")) + " " +
                    Quote(Dir() / "vh.png"))
                .status,
            0);
  const DecodedJpeg vh = ExpectPng(Dir() / "vh.png");
  EXPECT_EQ(std::make_pair(vh.width, vh.height), std::make_pair(300, 700));
  if (vh.height == 700) {
    EXPECT_EQ(vh.At(150, 199), kRed);
    EXPECT_EQ(vh.At(150, 200), kBlue);
  }
}

TEST_F(CaptureCommandTest, FormatsByExtensionAndStandardOutput) {
  const std::string url = server_.Url("/fixtures/blocks.html");
  const std::string common = "--width 1000 --quality 80 " + Quote(url) + " ";
  // The four JPEG names give the same bytes; the name is kept as given.
  std::string first;
  for (const char* name : {"a.jpg", "b.JPEG", "c.jpe", "d.jfif"}) {
    const ProcessRun run = Capture(common + Quote(Dir() / name));
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const std::string bytes = ReadFile(Dir() / name);
    EXPECT_EQ(JpegSize(Dir() / name), std::make_pair(1000, 3000)) << name;
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << name << " differs from a.jpg";
  }
  // Standard output: the same JPEG bytes through the pipe, and nothing else.
  const ProcessRun piped = Capture(common + "- > " + Quote(Dir() / "stdout.bin"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(ReadFile(Dir() / "stdout.bin") == first) << "the piped JPEG differs from the file";
  const ProcessRun piped_png =
      Capture("--format png " + common + "- > " + Quote(Dir() / "stdout-png.bin"));
  ASSERT_EQ(piped_png.status, 0) << piped_png.err;
  const DecodedJpeg from_pipe = ExpectPng(Dir() / "stdout-png.bin");
  EXPECT_EQ(std::make_pair(from_pipe.width, from_pipe.height), std::make_pair(1000, 3000));
  EXPECT_EQ(FirstWrongBlockPixel(from_pipe, 0, 0), "");
  // The PNG file is the same picture, lossless; the JPEG path's is close.
  ASSERT_EQ(Capture(common + Quote(Dir() / "e.png")).status, 0);
  EXPECT_TRUE(ReadFile(Dir() / "e.png") == ReadFile(Dir() / "stdout-png.bin"));
  const DecodedJpeg jpeg = ExpectJpeg(Dir() / "a.jpg");
  EXPECT_TRUE(test::CheckBlocks(jpeg, test::BlocksPageLayout()).empty());

  // A failed page writes nothing to standard output.
  const ProcessRun failed =
      Capture(Quote(server_.Url("/missing")) + " - > " + Quote(Dir() / "nothing.bin"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(fs::file_size(Dir() / "nothing.bin"), 0u);
  // Only the files asked for: no "-", "-.jpg" or "e.png.jpg".
  const auto entries = dir_.Entries();
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{"a.jpg", "b.JPEG", "c.jpe", "d.jfif", "e.png", "stdout.bin",
                                   "stdout-png.bin", "nothing.bin"}));
}

TEST_F(CaptureCommandTest, HttpErrorsFailUnlessAllowed) {
  server_.AddPage("/ok.html", "text/html", "<body style='background:#0f0'>fine</body>");
  const std::string missing = server_.Url("/no-such-page");
  const ProcessRun refused = Capture(Quote(missing) + " " + Quote(Dir() / "404.png"));
  EXPECT_EQ(refused.status, 1);
  const auto lines = Lines(refused.err);
  ASSERT_EQ(lines.size(), 1u) << refused.err;
  EXPECT_EQ(lines[0], "tolvane-capture: " + missing + ": HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(Dir() / "404.png"));

  const ProcessRun allowed =
      Capture("--allow-http-errors " + Quote(missing) + " " + Quote(Dir() / "404.png"));
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_GT(ExpectPng(Dir() / "404.png").width, 0);

  // A page that answers 200 is no error, and a file has no status at all.
  EXPECT_EQ(Capture(Quote(server_.Url("/ok.html")) + " " + Quote(Dir() / "ok.png")).status, 0);
  const fs::path local = Dir() / "local.html";
  test::WriteFileBytes(local, "<body>here</body>");
  EXPECT_EQ(Capture(Quote("file://" + local.string()) + " " + Quote(Dir() / "f.png")).status, 0);
}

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

TEST_F(CaptureCommandTest, BatchReportsEachFailedPageAndSavesTheRest) {
  const std::string good = server_.Url("/fixtures/blocks.html");
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const std::string long_refused = refused + std::string(1000, 'x');
  const fs::path list = Dir() / "list.txt";
  {
    std::ofstream out(list, std::ios::binary);
    out << "\xEF\xBB\xBF# a mark, two good pages, failing ones, a line without a file\n"
        << good << " " << (Dir() / "a.jpg").string() << "\n"
        << refused << " " << (Dir() / "b.jpg").string() << "\n"
        << good << "\n"
        << good << " " << (Dir() / "victim.txt").string() << '\0' << ".jpg\n"
        << good << " " << (Dir() / "c.png").string() << "\n"
        << good << " " << (Dir() / "d.gif").string() << "\n"
        << "http://u:hunter2@" << long_refused.substr(7) << " " << (Dir() / "e.jpg").string()
        << "\n";
  }
  test::WriteFileBytes(Dir() / "victim.txt", "keep me\n");
  // From standard input, as "-".
  const ProcessRun run = Capture("--window --batch - < " + Quote(list));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(JpegSize(Dir() / "a.jpg"), std::make_pair(1050, 3050));
  EXPECT_EQ(ExpectPng(Dir() / "c.png").width, 1050);
  EXPECT_EQ(ReadFile(Dir() / "victim.txt"), "keep me\n");
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 6u) << run.err;
  EXPECT_EQ(lines[0].rfind("tolvane-capture: " + refused + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("line 4 has no file name"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("line 5 has a NUL byte"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("does not end in a known extension"), std::string::npos) << lines[3];
  // The address is cut to 200 characters and its password hidden.
  EXPECT_EQ(lines[4].find("hunter2"), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("http://u:***@127.0.0.1"), std::string::npos) << lines[4];
  EXPECT_LT(lines[4].size(), 400u) << lines[4];
  // On a pipe there is no progress bar, and a summary line ends the batch.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(lines[5].rfind("2 saved, 5 failed, ", 0), 0u) << lines[5];
  const auto entries = dir_.Entries();
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{"list.txt", "a.jpg", "c.png", "victim.txt"}));
}

TEST_F(CaptureCommandTest, AGeneratorGetsItsFirstPictureBeforeItEnds) {
  const std::string good = server_.Url("/fixtures/blocks.html");
  const fs::path first = Dir() / "first.jpg";
  // The generator writes one line, then waits (up to 60 s) for that line's
  // picture to exist before it writes the next line and ends; it notes
  // whether the picture came while it was still running.
  const std::string generator = "printf '%s %s\\n' " + Quote(good) + " " + Quote(first.string()) +
                                "; i=0; while [ ! -s " + Quote(first.string()) +
                                " ] && [ $i -lt 600 ]; do sleep 0.1; "
                                "i=$((i+1)); done; if [ -s " +
                                Quote(first.string()) + " ]; then echo early > " +
                                Quote((Dir() / "seen").string()) + "; fi; printf '%s %s\\n' " +
                                Quote(good) + " " + Quote((Dir() / "second.jpg").string());
  const ProcessRun run = Shell("( " + generator + " ) | " + Command() + " --batch -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Dir() / "seen"), "early\n");
  EXPECT_GT(JpegSize(Dir() / "second.jpg").first, 0);
}

TEST_F(CaptureCommandTest, OnATerminal) {
  const std::string good = server_.Url("/fixtures/blocks.html");
  const fs::path list = Dir() / "list.txt";
  {
    std::ofstream out(list);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      out << good << "?" << std::string(80, 'q') << " " << (Dir() / name).string() << "\n";
    }
    out << "http://127.0.0.1:" << ClosedPort() << "/ " << (Dir() / "d.jpg").string() << "\n";
  }
  // script(1) runs the command on a terminal of its own, 60 columns wide,
  // and copies what it shows; standard error is that terminal.
  const ProcessRun run =
      Shell("script -qec " +
            Quote("stty cols 60; " + Command() + " --window --batch " + Quote(list.string())) +
            " /dev/null");
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("] 0/4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] 3/4"), std::string::npos) << run.out;
  // The progress line counts the failed pages and the pages a second.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\\] 4/4 1 failed [0-9.]+/s"))) << run.out;
  // Each state overwrites the last in place and fits in 59 columns, so
  // nothing wraps into a trail of lines.
  size_t start = 0;
  while ((start = run.out.find('\r', start)) != std::string::npos) {
    const size_t end = run.out.find_first_of("\r\n\033", start + 1);
    const std::string shown = run.out.substr(start + 1, end - start - 1);
    EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), 59) << shown;
    start = end;
  }
  EXPECT_NE(run.out.find("3 saved, 1 failed, "), std::string::npos) << run.out;
  EXPECT_EQ(JpegSize(Dir() / "c.jpg"), std::make_pair(1050, 3050));

  // One page: one line with the file, its pixels and bytes.
  const fs::path one = Dir() / "one.jpg";
  const ProcessRun single = Shell(
      "script -qec " + Quote(Command() + " --window " + Quote(good) + " " + Quote(one.string())) +
      " /dev/null");
  ASSERT_EQ(single.status, 0) << single.out;
  EXPECT_NE(single.out.find(one.string() + ": 1050 x 3050 pixels, " +
                            std::to_string(fs::file_size(one)) + " bytes"),
            std::string::npos)
      << single.out;
}

TEST_F(CaptureCommandTest, ExitStatusesOfUsageHelpAndVersion) {
  struct Case {
    std::string args;
    int status;
    std::string out_part;
    std::string err_part;
  };
  const Case cases[] = {
      {"", 2, "", "expected URL and FILE"},
      {"--quality 200 http://x/ f.jpg", 2, "", "--quality"},
      {"--nope", 2, "", "알 수 없는 옵션입니다: --nope"},
      {"http://x/ out.gif", 2, "", ".jpg, .jpeg, .jpe, .jfif (JPEG), .png (PNG) or .webp (WebP)"},
      {"--batch /nonexistent/list", 2, "", "목록을 읽을 수 없습니다: /nonexistent/list"},
      {"--batch /tmp", 2, "", "the list /tmp is a folder"},
      {"--batch /dev/zero", 2, "", "the list /dev/zero is a device"},
      {"--batch - < /dev/zero", 2, "", "the list standard input is a device"},
      {"--batch - < /dev/null", 0, "", ""},
      {"--help", 0, "--allow-http-errors", ""},
      {"--version", 0, "tolvane-capture ", ""},
  };
  for (const auto& c : cases) {
    const ProcessRun run = Capture(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    // An empty part: nothing is written to that stream.
    auto holds = [](const std::string& text, const std::string& part) {
      return part.empty() ? Lines(text).empty() : text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(holds(run.out, c.out_part)) << c.args << ": " << run.out;
    EXPECT_TRUE(holds(run.err, c.err_part)) << c.args << ": " << run.err;
    if (c.status == 2) {
      EXPECT_NE(run.err.find("Try 'tolvane-capture --help'"), std::string::npos);
      EXPECT_TRUE(run.out.empty()) << c.args;
    }
  }
}

// The pids of the direct children of `pid`.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (in >> child) children.push_back(child);
  return children;
}

// Looks at `state` every 20 ms until it holds or `limit` has passed.
bool PollUntil(const std::function<bool()>& state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!state()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_usleep(20000);
  }
  return true;
}

bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(CaptureCommandTest, WithoutADisplay) {
  const std::string url = server_.Url("/fixtures/blocks.html");
  // No display and no Xvfb to start: said once, and nothing is written.
  const ProcessRun none = Shell("env -u DISPLAY -u WAYLAND_DISPLAY PATH=/nonexistent " + Command() +
                                " " + Quote(url) + " " + Quote(Dir() / "x.jpg"));
  EXPECT_EQ(none.status, 1);
  const auto lines = Lines(none.err);
  ASSERT_EQ(lines.size(), 1u) << none.err;
  EXPECT_NE(lines[0].find("Xvfb"), std::string::npos);
  EXPECT_FALSE(fs::exists(Dir() / "x.jpg"));

  // With Xvfb installed it starts a private display of its own: with no
  // display named, with only a Wayland one that is not there, and with an
  // X display that has gone.
  const char* environments[] = {"env -u DISPLAY", "env -u DISPLAY WAYLAND_DISPLAY=tolvane-none",
                                "env DISPLAY=:4093"};
  for (const char* environment : environments) {
    const fs::path file = Dir() / "y.jpg";
    fs::remove(file);
    const ProcessRun own = Shell(std::string(environment) + " " + Command() + " --window " +
                                 Quote(url) + " " + Quote(file));
    EXPECT_EQ(own.status, 0) << environment << ": " << own.err;
    EXPECT_EQ(JpegSize(file), std::make_pair(1050, 3050)) << environment;
  }
}

TEST_F(CaptureCommandTest, ThePrivateDisplayEndsWhenTheCommandIsKilled) {
  server_.AddNeverEnding("/endless.html", "text/html");
  const std::string command = "exec env -u DISPLAY " + Command() + " " +
                              Quote(server_.Url("/endless.html")) + " " +
                              Quote(Dir() / "never.jpg");
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(
      nullptr, const_cast<char**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, &pid, &error))
      << error->message;
  // The command's private Xvfb is one of its children; once the engine's
  // processes are there too, the display is up and the page is loading (an
  // Xvfb killed before it has told its display number dies of the closed
  // pipe, which would prove nothing).
  pid_t xvfb = 0;
  bool engine = false;
  PollUntil(
      [&] {
        for (pid_t child : Children(pid)) {
          const std::string name = ReadFile("/proc/" + std::to_string(child) + "/comm");
          if (name.rfind("Xvfb", 0) == 0) xvfb = child;
          if (name.rfind("WebKit", 0) == 0) engine = true;
        }
        return xvfb != 0 && engine;
      },
      std::chrono::seconds(20));
  ASSERT_NE(xvfb, 0) << "no Xvfb under the command";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(PollUntil([&] { return !Running(xvfb); }, std::chrono::seconds(10)))
      << "Xvfb " << xvfb << " outlived the command";
  if (Running(xvfb)) kill(xvfb, SIGKILL);
}

}  // namespace
}  // namespace tolvane

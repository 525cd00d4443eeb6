// tolvane-capture, run as a program against pages served by the test: the
// same picture as the window's, the --width layout, batches with failing
// pages, exit statuses and usage errors, and the private display.
#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <glib.h>

#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <iterator>

#include "app/Unit1.h"
#include "platform/MessageBox.h"
#include "support/FixtureServer.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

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
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

std::string Quote(const std::string& s) {
  gchar* q = g_shell_quote(s.c_str());
  std::string quoted = q;
  g_free(q);
  return quoted;
}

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
    const size_t length = (static_cast<unsigned char>(data[i + 2]) << 8) |
                          static_cast<unsigned char>(data[i + 3]);
    if (marker == 0xC0) {
      const int height = (static_cast<unsigned char>(data[i + 5]) << 8) |
                         static_cast<unsigned char>(data[i + 6]);
      const int width = (static_cast<unsigned char>(data[i + 7]) << 8) |
                        static_cast<unsigned char>(data[i + 8]);
      return {width, height};
    }
    i += 2 + length;
  }
  return {0, 0};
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

class CaptureCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  test::FixtureServer server_;
  fs::path dir_;
};

TEST_F(CaptureCommandTest, SamePictureAsTheWindow) {
  Gtk::Main::init_gtkmm_internals();
  const std::string url = server_.Url("/fixtures/blocks.html");
  const fs::path window_file = dir_ / "window";  // the name rule adds ".jpg"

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

  const ProcessRun run = Shell(Command() + " --quality 70 " + Quote(url) + " " + Quote(dir_ / "cli"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Lines(run.err).empty()) << run.err;
  const std::string from_window = ReadFile(dir_ / "window.jpg");
  const std::string from_command = ReadFile(dir_ / "cli.jpg");
  ASSERT_FALSE(from_window.empty());
  EXPECT_EQ(JpegSize(dir_ / "cli.jpg"), std::make_pair(1050, 3050));
  EXPECT_TRUE(from_window == from_command) << "the two files differ";
}

TEST_F(CaptureCommandTest, WidthLaysTheFlowingPageOutBeforeMeasuring) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "<p>Tolvane saves a whole web page as one picture. 한 장으로 저장합니다. </p>";
  }
  server_.AddPage("/flow.html", "text/html; charset=utf-8",
                  "<!doctype html><html><body style='margin:8px'>" + text + "</body></html>");
  const std::string url = server_.Url("/flow.html");

  std::map<int, std::pair<int, int>> sizes;  // width option -> picture size
  for (int width : {0, 400, 1200}) {
    const fs::path file = dir_ / ("w" + std::to_string(width) + ".jpg");
    std::string command = Command();
    if (width > 0) command += " --width " + std::to_string(width);
    const ProcessRun run = Shell(command + " " + Quote(url) + " " + Quote(file));
    ASSERT_EQ(run.status, 0) << run.err;
    sizes[width] = JpegSize(file);
  }
  // The body is the view's width less its margins, plus the picture's 50.
  EXPECT_EQ(sizes[400].first, 400 - 16 + 50);
  EXPECT_EQ(sizes[1200].first, 1200 - 16 + 50);
  // Narrower text runs over more lines.
  EXPECT_GT(sizes[400].second, sizes[1200].second);
  // Without --width the page is measured in the window's 50-pixel view first.
  EXPECT_LT(sizes[0].first, sizes[400].first);
  EXPECT_GT(sizes[0].second, sizes[400].second);
}

TEST_F(CaptureCommandTest, BatchReportsEachFailedPageAndSavesTheRest) {
  const std::string good = server_.Url("/fixtures/blocks.html");
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const fs::path list = dir_ / "list.txt";
  {
    std::ofstream out(list);
    out << "# two good pages, one that fails, one line without a file\n"
        << good << " " << (dir_ / "a.jpg").string() << "\n"
        << refused << " " << (dir_ / "b.jpg").string() << "\n"
        << good << "\n"
        << good << " " << (dir_ / "c").string() << "\n";
  }
  // From standard input, as "-".
  const ProcessRun run = Shell(Command() + " --batch - < " + Quote(list));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(JpegSize(dir_ / "a.jpg"), std::make_pair(1050, 3050));
  EXPECT_EQ(JpegSize(dir_ / "c.jpg"), std::make_pair(1050, 3050));
  EXPECT_FALSE(fs::exists(dir_ / "b.jpg"));
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind("tolvane-capture: " + refused + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("line 4 has no file name"), std::string::npos) << lines[1];
  // On a pipe there is no progress bar: no carriage returns on standard error.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  // Nothing but the requested files.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"list.txt", "a.jpg", "c.jpg"}));
}

TEST_F(CaptureCommandTest, BatchOnATerminalShowsProgress) {
  const std::string good = server_.Url("/fixtures/blocks.html");
  const fs::path list = dir_ / "list.txt";
  {
    std::ofstream out(list);
    out << good << " " << (dir_ / "a.jpg").string() << "\n"
        << good << " " << (dir_ / "b.jpg").string() << "\n";
  }
  // script(1) runs the command on a terminal of its own and copies what it
  // shows; standard error is that terminal.
  const ProcessRun run = Shell("script -qec " +
                               Quote(Command() + " --batch " + Quote(list.string())) +
                               " /dev/null");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("] 0/2 " + good), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] 1/2 " + good), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] 2/2"), std::string::npos) << run.out;
  // Each state overwrites the last in place, and the bar is cleared at the end.
  EXPECT_NE(run.out.find('\r'), std::string::npos);
  EXPECT_NE(run.out.rfind("\r\033[K"), std::string::npos);
  EXPECT_EQ(JpegSize(dir_ / "b.jpg"), std::make_pair(1050, 3050));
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
      {"--quality 200 http://x/ f", 2, "", "--quality"},
      {"--nope", 2, "", "unknown option --nope"},
      {"--batch /nonexistent/list", 2, "", "cannot read the list"},
      {"--help", 0, "Usage: tolvane-capture", ""},
      {"--version", 0, "tolvane-capture ", ""},
  };
  for (const auto& c : cases) {
    const ProcessRun run = Shell(Command() + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    // An empty part: nothing is written to that stream.
    auto holds = [](const std::string& text, const std::string& part) {
      return part.empty() ? Lines(text).empty() : text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(holds(run.out, c.out_part)) << c.args << ": " << run.out;
    EXPECT_TRUE(holds(run.err, c.err_part)) << c.args << ": " << run.err;
    if (c.status == 2) {
      EXPECT_NE(run.err.find("Try 'tolvane-capture --help'"), std::string::npos);
    }
  }
}

TEST_F(CaptureCommandTest, WithoutADisplay) {
  const std::string url = server_.Url("/fixtures/blocks.html");
  // No display and no Xvfb to start: said once, and nothing is written.
  const ProcessRun none = Shell("env -u DISPLAY PATH=/nonexistent " + Command() + " " + Quote(url) + " " +
                         Quote(dir_ / "x.jpg"));
  EXPECT_EQ(none.status, 1);
  const auto lines = Lines(none.err);
  ASSERT_EQ(lines.size(), 1u) << none.err;
  EXPECT_NE(lines[0].find("Xvfb"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));

  // With Xvfb installed it starts a private display of its own.
  const ProcessRun own = Shell("env -u DISPLAY " + Command() + " " + Quote(url) + " " +
                        Quote(dir_ / "y.jpg"));
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(JpegSize(dir_ / "y.jpg"), std::make_pair(1050, 3050));
}

}  // namespace
}  // namespace tolvane

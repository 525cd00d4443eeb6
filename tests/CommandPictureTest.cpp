// tolvane-capture's picture: the window's bytes with --window, the layout
// viewport and margin, the formats by extension and on standard output, and
// HTTP errors.
#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/SaveDialog.h"
#include "app/Unit1.h"
#include "base/MainLoopWait.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureExpect.h"
#include "tests/support/CommandSuite.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class CaptureCommandTest : public CommandSuite {};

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
  EXPECT_TRUE(CheckBlocks(jpeg, BlocksPageLayout()).empty());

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
  WriteFileBytes(local, "<body>here</body>");
  EXPECT_EQ(Capture(Quote("file://" + local.string()) + " " + Quote(Dir() / "f.png")).status, 0);
}

}  // namespace
}  // namespace tolvane::test

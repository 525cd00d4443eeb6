// tolvane-capture run as a program over several pages and as a user meets
// it: batches (failing lines, a generator on standard input), the terminal,
// exit statuses and usage errors.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CommandSuite.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class CaptureCommandTest : public CommandSuite {};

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
  WriteFileBytes(Dir() / "victim.txt", "keep me\n");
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

// A batch loads its next page beside the one being drawn, on a view of its
// own: a page that is ready early still waits for the one before it, and no
// page finds what an earlier one left, on the same view or the other.
TEST_F(CaptureCommandTest, ABatchSavesAndReportsItsPagesInTheListsOrder) {
  // Green when the page finds no cookie or storage of its site, red when it
  // does; then it leaves both for a later page.
  server_.AddPage(
      "/leftover", "text/html",
      "<!doctype html><body style='margin:0'>"
      "<div id='mark' style='width:300px;height:200px'></div><script>"
      "const found = document.cookie.includes('left=1') || localStorage.getItem('left');"
      "document.getElementById('mark').style.background = found ? '#ff0000' : "
      "'#00ff00';"
      "document.cookie = 'left=1; max-age=86400; path=/';"
      "localStorage.setItem('left', '1');</script></body>");
  server_.AddPage("/slow", "text/html",
                  "<!doctype html><body style='margin:0;background:#3050a0'>"
                  "<div style='width:600px;height:900px'></div></body>",
                  1500);
  const std::string good = server_.Url("/fixtures/blocks.html");
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const fs::path list = Dir() / "list.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (int i = 1; i <= 4; ++i) {
      out << server_.Url("/leftover") << " "
          << (Dir() / ("left" + std::to_string(i) + ".jpg")).string() << "\n";
    }
    out << server_.Url("/slow") << " " << (Dir() / "slow.jpg").string() << "\n"
        << refused << " " << (Dir() / "refused.jpg").string() << "\n"
        << good << "\n"
        << good << " " << (Dir() / "last.jpg").string() << "\n";
  }
  const ProcessRun run = Capture("--verbose --width 600 --batch " + Quote(list.string()));
  EXPECT_EQ(run.status, 1) << run.err;
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const DecodedJpeg picture = ExpectJpeg(Dir() / ("left" + std::to_string(i) + ".jpg"));
    EXPECT_TRUE(Near(picture.At(100, 100), Rgb{0, 0xff, 0}, 24))
        << "found an earlier page's data: " << picture.At(100, 100);
  }
  EXPECT_EQ(JpegSize(Dir() / "slow.jpg"), std::make_pair(600, 900));
  EXPECT_EQ(JpegSize(Dir() / "last.jpg"), std::make_pair(1000, 3000));
  // Each line in its page's place: the refused page and the line without a
  // file fail at once, yet are told after the slow page before them.
  std::vector<std::string> lines;
  for (const std::string& line : Lines(run.err)) {
    // --verbose lets the engine's own warnings through too.
    if (line.rfind(Dir().string(), 0) == 0 || line.rfind("tolvane-capture: ", 0) == 0 ||
        line.find(" saved, ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  const std::vector<std::string> starts = {(Dir() / "left1.jpg").string() + ": ",
                                           (Dir() / "left2.jpg").string() + ": ",
                                           (Dir() / "left3.jpg").string() + ": ",
                                           (Dir() / "left4.jpg").string() + ": ",
                                           (Dir() / "slow.jpg").string() + ": ",
                                           "tolvane-capture: " + refused + ": ",
                                           "tolvane-capture: ",
                                           (Dir() / "last.jpg").string() + ": ",
                                           "6 saved, 2 failed, "};
  ASSERT_EQ(lines.size(), starts.size()) << run.err;
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << "line " << i << ": " << run.err;
  }
  EXPECT_NE(lines[6].find("line 7 has no file name"), std::string::npos) << lines[6];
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

}  // namespace
}  // namespace tolvane::test

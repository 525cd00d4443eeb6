// The program as a user runs it, seen from outside: it says in one line when
// the engine's page process runs outside the sandbox, and says nothing when
// it runs inside; and a run leaves nothing in the cache folder.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/CommandRun.h"
#include "tests/support/FixtureServer.h"
#include "web_view/Sandbox.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using test::CommandRun;
using test::RunCaptureCommand;

int CountLines(const std::string& text, const std::string& part) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// Every entry below `dir`.
std::vector<std::string> Below(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  return names;
}

class SandboxStateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-sandbox-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "cache");
    std::ofstream list(dir_ / "list.txt");
    // Three pages, so three loads: the line comes once all the same.
    list << server_.Url("/fixtures/blocks.html") << " " << (dir_ / "a.jpg").string() << "\n"
         << server_.Url("/stripes?w=100&h=100") << " " << (dir_ / "b.jpg").string() << "\n"
         << server_.Url("/stripes?w=200&h=50") << " " << (dir_ / "c.jpg").string() << "\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  CommandRun Batch(std::vector<std::string> env) {
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    return RunCaptureCommand({"--batch", (dir_ / "list.txt").string()}, env);
  }

  test::FixtureServer server_;
  fs::path dir_;
};

const std::string kOutside = "샌드박스 밖에서";

TEST_F(SandboxStateTest, APageProcessOutsideTheSandboxIsReportedOnce) {
  // The engine's own switch for running pages without bubblewrap, as when
  // it believes it runs inside Flatpak.
  const CommandRun run = Batch({"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(CountLines(run.err, kOutside), 1) << run.err;
  EXPECT_EQ(CountLines(run.err,
                       "tolvane-capture: 웹 엔진의 페이지 프로세스가 샌드박스 밖에서 돌고 "
                       "있습니다 (same namespaces as this program, no seccomp filter)"),
            1)
      << run.err;
}

TEST_F(SandboxStateTest, ASandboxedRunSaysNothingAndLeavesNothingInTheCache) {
  if (!SandboxAvailable() || fs::exists("/.flatpak-info")) {
    GTEST_SKIP() << "bubblewrap cannot run page processes on this machine";
  }
  const CommandRun run = Batch({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(CountLines(run.err, kOutside), 0) << run.err;
  // No shader cache, no settings store, no sandbox notes.
  EXPECT_EQ(Below(dir_ / "cache"), std::vector<std::string>{});
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

// Run as root, the engine's processes are root's: the run says so once, and
// once only though it has three pages.
TEST_F(SandboxStateTest, ARunAsRootSaysSoOnce) {
  const CommandRun run = Batch({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.root_lines, geteuid() == 0 ? 1 : 0) << run.err;
}

}  // namespace
}  // namespace tolvane

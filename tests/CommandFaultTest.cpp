// tolvane-capture as a real process under the faults a hostile page or its
// surroundings bring: a page that allocates in a tight loop (ended at its
// memory limit, the batch going on), the signals that stop a run, a closed
// standard output, a display the engine's sandbox cannot reach, an empty
// batch list, a --wait-for that never comes true, and nothing of the command
// left running once it has exited.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/GObjectPtr.h"
#include "support/CaptureHarness.h"
#include "support/CommandRun.h"
#include "support/FixtureServer.h"
#include "support/JpegDecode.h"
#include "support/ProcessInfo.h"
#include "support/XDriver.h"
#include "web_view/EngineProcesses.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using test::FixtureServer;
using test::ScratchDir;

std::string Program() { return std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture"; }

using test::ProcessTree;
using test::ReadFileBytes;
using test::StatusKb;

bool IsPageProcess(pid_t pid) {
  return ReadProcFile("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) == 0;
}

// Processes left in process group `group` (zombies waiting for init aside),
// as "PID NAME".
std::vector<std::string> LeftInGroup(pid_t group) {
  std::vector<std::string> left;
  for (const test::ProcessStat& process : test::LivingProcesses()) {
    if (process.group == group) left.push_back(std::to_string(process.pid) + " " + process.name);
  }
  return left;
}

// A tolvane-capture process in a process group of its own, its standard
// error kept in a file.
class Command {
 public:
  Command(std::vector<std::string> args, const fs::path& err_file,
          const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), Program());
    test::SpawnArgs spawn(std::move(args), env);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const gint source_fds[] = {err};
    const gint target_fds[] = {STDERR_FILENO};
    GError* error = nullptr;
    const bool spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, spawn.argv(), spawn.envp(),
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
        [](gpointer) { setpgid(0, 0); }, nullptr, -1, -1, -1, source_fds, target_fds, 1, &pid_,
        nullptr, nullptr, nullptr, &error);
    close(err);
    if (!spawned) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Command() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True once the command has exited; `status` is then its exit status (-1
  // for a signal).
  bool Exited() {
    if (exited_) return true;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  int Wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!Exited() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exited_ ? status_ : -2;
  }

 private:
  GPid pid_ = 0;
  bool exited_ = false;
  int status_ = -1;
};

class CommandFaultTest : public testing::Test {
 protected:
  fs::path Dir() const { return scratch_.path(); }
  FixtureServer server_;
  ScratchDir scratch_;
};

// Allocates in a loop that never gives the page's process back to the
// engine: nothing inside the process can stop it.
constexpr const char* kTightLoop =
    "<!doctype html><body><script>"
    "const kept = [];"
    "for (;;) { const a = new Float64Array(1 << 20); a.fill(1.5); kept.push(a); }"
    "</script></body>";

TEST_F(CommandFaultTest, ATightLoopPageEndsAtItsLimitAndTheBatchGoesOn) {
  server_.AddPage("/loop.html", "text/html", kTightLoop);
  const fs::path list = Dir() / "list.txt";
  std::ofstream(list) << server_.Url("/loop.html") << " " << (Dir() / "loop.png").string() << "\n"
                      << server_.Url("/fixtures/blocks.html") << " "
                      << (Dir() / "blocks.jpg").string() << "\n";
  constexpr long kLimitMb = 256;
  // Margins over the limit: the page process is read every 100 ms while it
  // grows by up to a few GB a second; the tree adds this program, the
  // network process and the page process's program files (about 400 MB).
  constexpr long kPageMarginMb = 512;
  constexpr long kTreeMarginMb = 1024;
  Command command({"--memory-limit", std::to_string(kLimitMb), "--batch", list.string()},
                  Dir() / "err.txt");
  long tree_peak_kb = 0;
  long page_peak_kb = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!command.Exited() && Clock::now() < deadline) {
    long tree_kb = 0;
    for (const pid_t pid : ProcessTree(command.pid())) {
      tree_kb += std::max(0L, StatusKb(pid, "VmRSS"));
      if (IsPageProcess(pid)) {
        page_peak_kb = std::max(page_peak_kb, StatusKb(pid, "RssAnon") + StatusKb(pid, "RssShmem"));
      }
    }
    tree_peak_kb = std::max(tree_peak_kb, tree_kb);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int status = command.Wait(std::chrono::seconds(1));
  const std::string err = ReadFileBytes(Dir() / "err.txt");
  std::printf("  tight loop under %ld MB: page process at most %ld MB, tree at most %ld MB\n",
              kLimitMb, page_peak_kb / 1024, tree_peak_kb / 1024);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("loop.html: 페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다."),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(Dir() / "loop.png"));
  EXPECT_LE(page_peak_kb / 1024, kLimitMb + kPageMarginMb);
  EXPECT_LE(tree_peak_kb / 1024, kLimitMb + kTreeMarginMb);
  // The next page of the batch is captured in a new page process (the
  // 1000-px body in the 1280-px viewport).
  auto blocks = test::DecodeJpegFile(Dir() / "blocks.jpg");
  ASSERT_TRUE(blocks.ok()) << err;
  EXPECT_EQ(blocks.value().width, 1280);
  EXPECT_EQ(blocks.value().height, test::kBlocksPageHeight);
}

// A hang-up (the terminal closed, the session ended) stops a run as SIGTERM
// and SIGINT do: "interrupted", status 130, and the private display and the
// engine's processes end with it.
TEST_F(CommandFaultTest, SignalsStopTheRunAndLeaveNothingRunning) {
  server_.AddNeverEnding("/endless.html", "text/html");
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Command command({server_.Url("/endless.html"), (Dir() / "never.jpg").string()},
                    Dir() / "err.txt", {"DISPLAY"});
    // Signalled once the page is loading in its own process.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool loading = false;
    while (!loading && Clock::now() < deadline) {
      for (const pid_t pid : ProcessTree(command.pid())) loading = loading || IsPageProcess(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(loading);
    ASSERT_EQ(kill(command.pid(), signal), 0);
    EXPECT_EQ(command.Wait(std::chrono::seconds(20)), 130);
    EXPECT_NE(ReadFileBytes(Dir() / "err.txt").find("interrupted"), std::string::npos);
    EXPECT_EQ(LeftInGroup(command.pid()), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(Dir() / "never.jpg"));
  }
}

TEST_F(CommandFaultTest, NothingOfTheCommandOutlivesIt) {
  Command command({"--window", server_.Url("/fixtures/blocks.html"), (Dir() / "a.jpg").string()},
                  Dir() / "err.txt", {"DISPLAY"});
  EXPECT_EQ(command.Wait(std::chrono::seconds(60)), 0) << ReadFileBytes(Dir() / "err.txt");
  // Looked at the moment it has exited: its private display, its page and
  // network processes and the sandbox's are gone already.
  EXPECT_EQ(LeftInGroup(command.pid()), std::vector<std::string>());
}

// An X server whose socket file has gone: this program still reaches it by
// its abstract name, the sandboxed page process cannot (the engine ended the
// whole command with SIGTRAP at its first page). The command captures on a
// display of its own instead.
TEST_F(CommandFaultTest, ADisplayTheSandboxCannotReachGivesWayToAPrivateOne) {
  const test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  ASSERT_TRUE(x.RemoveSocket());
  const test::CommandRun run = test::RunCaptureCommand(
      {"--window", server_.Url("/fixtures/blocks.html"), (Dir() / "b.jpg").string()},
      {"DISPLAY=" + x.display()});
  EXPECT_EQ(run.status, 0) << run.err;
  auto picture = test::DecodeJpegFile(Dir() / "b.jpg");
  ASSERT_TRUE(picture.ok()) << run.err;
  EXPECT_EQ(picture.value().width, test::kBlocksPageWidth + 50);
}

// Waits until a process of `command`'s tree passes `wanted`; false when the
// command ended or 20 s passed first.
template <typename Wanted>
bool WaitForProcess(Command& command, Wanted wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!command.Exited() && Clock::now() < deadline) {
    for (const pid_t pid : ProcessTree(command.pid())) {
      if (wanted(pid)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until `count` page processes run in `command`'s tree; false when the
// command ended or 20 s passed first.
bool WaitForPageProcesses(Command& command, size_t count) {
  return WaitForProcess(command, [&command, count](pid_t) {
    size_t running = 0;
    for (const pid_t pid : ProcessTree(command.pid())) running += IsPageProcess(pid) ? 1 : 0;
    return running >= count;
  });
}

// The display's socket goes while a batch runs: the page process that
// replaces one ended for its memory cannot open the display, and the
// engine's launcher ends the program. The command starts again in its own
// process (on a private display, the given one being out of the sandbox's
// reach now) and captures the page it had in hand with its line's own
// options, then the rest of the list; the page that had failed before keeps
// its failure and the status says so.
TEST_F(CommandFaultTest, ThePageInHandWhenTheEnginesLauncherFailsIsCapturedAgain) {
  const test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  server_.AddPage("/loop.html", "text/html", kTightLoop);
  const fs::path list = Dir() / "list.txt";
  // The body alone: 1000 px wide where the whole page is 1280.
  std::ofstream(list) << server_.Url("/loop.html") << " " << (Dir() / "loop.png").string() << "\n"
                      << "{\"url\": \"" << server_.Url("/fixtures/blocks.html")
                      << "\", \"output\": \"" << (Dir() / "blocks.jpg").string()
                      << "\", \"selector\": \"body\"}\n"
                      << server_.Url("/fixtures/blocks.html") << " "
                      << (Dir() / "after.jpg").string() << "\n";
  Command command({"--memory-limit", "256", "--batch", list.string()}, Dir() / "err.txt",
                  {"DISPLAY=" + x.display()});
  // Both views of the batch have their page process (the one drawing, the
  // one loading the next page) before the socket goes.
  ASSERT_TRUE(WaitForPageProcesses(command, 2));
  ASSERT_TRUE(x.RemoveSocket());
  const int status = command.Wait(std::chrono::seconds(60));
  const std::string err = ReadFileBytes(Dir() / "err.txt");
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("the web engine could not start a page process (readPIDFromPeer"),
            std::string::npos)
      << err;
  // The page after the loop, and the one before it when its picture was not
  // written yet.
  EXPECT_TRUE(std::regex_search(err, std::regex("; the (page|2 pages) in hand (is|are) captured "
                                                "again\\)")))
      << err;
  EXPECT_NE(err.find("loop.html: 페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("blocks.html:"), std::string::npos) << err;
  auto blocks = test::DecodeJpegFile(Dir() / "blocks.jpg");
  ASSERT_TRUE(blocks.ok()) << err;
  EXPECT_EQ(blocks.value().width, test::kBlocksPageWidth);
  EXPECT_EQ(blocks.value().height, test::kBlocksPageHeight);
  auto after = test::DecodeJpegFile(Dir() / "after.jpg");
  ASSERT_TRUE(after.ok()) << err;
  EXPECT_EQ(after.value().width, 1280);
  EXPECT_EQ(LeftInGroup(command.pid()), std::vector<std::string>());
}

// The same fault, where the command started again finds no display either
// (the given one is out of the sandbox's reach and no Xvfb is on its PATH):
// the page's second try fails, with the reason and a failed page's status.
TEST_F(CommandFaultTest, WhenTheCaptureAgainFailsTooTheRunEndsWithItsReason) {
  const test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  const fs::path bin = Dir() / "bin";
  fs::create_directory(bin);
  for (const char* tool : {"bwrap", "xdg-dbus-proxy", "true"}) {
    GCharPtr path(g_find_program_in_path(tool));
    ASSERT_TRUE(path) << tool;
    fs::create_symlink(path.get(), bin / tool);
  }
  server_.AddPage("/loop.html", "text/html", kTightLoop);
  const fs::path list = Dir() / "list.txt";
  // The page after the loop's, on the view the loop's page process has left.
  std::ofstream(list) << server_.Url("/loop.html") << " " << (Dir() / "loop.png").string() << "\n"
                      << server_.Url("/fixtures/blocks.html") << " "
                      << (Dir() / "before.jpg").string() << "\n"
                      << server_.Url("/fixtures/blocks.html") << " "
                      << (Dir() / "blocks.jpg").string() << "\n";
  Command command({"--memory-limit", "256", "--batch", list.string()}, Dir() / "err.txt",
                  {"DISPLAY=" + x.display(), "PATH=" + bin.string()});
  ASSERT_TRUE(WaitForPageProcesses(command, 2));
  ASSERT_TRUE(x.RemoveSocket());
  const int status = command.Wait(std::chrono::seconds(60));
  const std::string err = ReadFileBytes(Dir() / "err.txt");
  EXPECT_EQ(status, 1) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("; the (page|2 pages) in hand (is|are) captured "
                                                "again\\)")))
      << err;
  EXPECT_NE(err.find("cannot open the display " + x.display() +
                     " from the web engine's sandbox, and no virtual display server (Xvfb) is "
                     "installed"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(Dir() / "blocks.jpg"));
  EXPECT_EQ(LeftInGroup(command.pid()), std::vector<std::string>());
}

// What the shell the command runs in takes from it or limits: each ends in
// a failed page's status and the reason, never in a picture sent elsewhere
// or in "the page process ended" alone.
TEST_F(CommandFaultTest, WhatItsShellTakesAwayIsSaid) {
  struct Case {
    const char* name;
    std::string before;  // shell code before the command
    std::string after;   // after its address
    const char* said;
  };
  const std::string page = server_.Url("/fixtures/blocks.html");
  const Case cases[] = {
      // Descriptor 1 closed: the display's socket would take it and get the
      // picture.
      {"standard output closed", "", " - >&-", "standard output is closed"},
      // The page process inherits the limit and cannot draw.
      {"file size limit", "ulimit -f 2000; ", " " + (Dir() / "limited.png").string(),
       "the file size limit (ulimit -f) of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command =
        c.before + GCharPtr(g_shell_quote(Program().c_str())).get() + " " + page + c.after;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    gchar* err = nullptr;
    gint wait_status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, &err, &wait_status, nullptr));
    GCharPtr err_owner(err);
    EXPECT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 1) << err;
    EXPECT_NE(std::string(err).find(c.said), std::string::npos) << err;
  }
}

TEST_F(CommandFaultTest, AnEmptyListIsAnEmptyBatch) {
  for (const char* list : {"/dev/null", "-"}) {
    SCOPED_TRACE(list);
    const test::CommandRun run = test::RunCaptureCommand({"--batch", list});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CommandFaultTest, AWaitThatNeverComesTrueEndsAtTheTimeout) {
  const auto start = Clock::now();
  const test::CommandRun run =
      test::RunCaptureCommand({"--wait-for", "false", "--timeout", "2",
                               server_.Url("/fixtures/blocks.html"), (Dir() / "w.jpg").string()});
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("(--wait-for false)"), std::string::npos) << run.err;
  // The 2 s and the command's start; the script limit (10 s) no longer adds.
  EXPECT_LT(seconds, 8.0);
}

}  // namespace
}  // namespace tolvane

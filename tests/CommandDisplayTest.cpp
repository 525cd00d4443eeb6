// tolvane-capture and the display: said once when there is none and no Xvfb
// to start, a private one started otherwise, and that one gone with the
// command when it is killed.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CommandSuite.h"
#include "tests/support/XDriver.h"
#include "web_view/EngineProcesses.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class CaptureCommandTest : public CommandSuite {};

// The pids of the direct children of `pid`.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream in(
      ReadProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  pid_t child = 0;
  while (in >> child) children.push_back(child);
  return children;
}

bool Running(pid_t pid) {
  const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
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
  WaitFor(
      [&] {
        for (pid_t child : Children(pid)) {
          const std::string name = ReadProcFile("/proc/" + std::to_string(child) + "/comm");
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
  EXPECT_TRUE(WaitFor([&] { return !Running(xvfb); }, std::chrono::seconds(10)))
      << "Xvfb " << xvfb << " outlived the command";
  if (Running(xvfb)) kill(xvfb, SIGKILL);
}

}  // namespace
}  // namespace tolvane::test

#include "host/VirtualDisplay.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/GObjectPtr.h"

namespace tolvane::cli {
namespace {

// The descriptor the server writes its display number to, in the child.
constexpr int kDisplayFd = 3;
// How long the server gets to say which display it took.
constexpr int kStartLimitMs = 10000;

struct ChildSetup {
  pid_t parent;
};

// Runs in the child between fork and exec.
void EndWithParent(gpointer data) {
  // The signal comes when the thread that forked ends; this process forks
  // from its main thread, which lives as long as the process.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above: then nobody is left to
  // send the signal.
  if (getppid() != static_cast<const ChildSetup*>(data)->parent) _exit(1);
}

Error StartError(const std::string& why) {
  return MakeError(ErrorKind::kEngine, "cannot start the virtual display server (Xvfb)", why);
}

}  // namespace

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Available() { return GCharPtr(g_find_program_in_path("Xvfb")) != nullptr; }

Status VirtualDisplay::Start() {
  GCharPtr xvfb(g_find_program_in_path("Xvfb"));
  if (!xvfb) {
    return MakeError(ErrorKind::kEngine, "no virtual display server (Xvfb) is installed");
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return StartError(std::strerror(errno));
  const std::string fd_text = std::to_string(kDisplayFd);
  const char* argv[] = {xvfb.get(),     "-displayfd", fd_text.c_str(), "-screen",  "0",
                        "1280x1024x24", "-nolisten",  "tcp",           "-noreset", nullptr};
  ChildSetup setup{getpid()};
  const gint source_fds[] = {fds[1]};
  const gint target_fds[] = {kDisplayFd};
  GPid pid = 0;
  GError* raw_error = nullptr;
  const gboolean spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      EndWithParent, &setup, -1, -1, -1, source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr,
      &raw_error);
  GErrorPtr error(raw_error);
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    return StartError(error ? error->message : "");
  }
  pid_ = pid;

  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, kStartLimitMs) <= 0) break;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    Stop();
    return StartError("it did not say which display it took");
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return Ok{};
}

void VirtualDisplay::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tolvane::cli

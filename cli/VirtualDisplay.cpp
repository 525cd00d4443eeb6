/*
 * Forks an Xvfb server, learns through a pipe which display number it picked, and points this
 * process's DISPLAY at it. Start keeps the child's pid, by which Stop, also run on destruction,
 * ends and reaps it. Stop leaves DISPLAY as Start set it.
 */
#include "cli/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace tolvane::cli {

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Available() {
  gchar* path = g_find_program_in_path("Xvfb");
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

bool VirtualDisplay::Start(std::string& error) {
  gchar* xvfb = g_find_program_in_path("Xvfb");
  if (xvfb == nullptr) {
    error = "no virtual display server (Xvfb) is installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    g_free(xvfb);
    error = std::string("cannot start Xvfb: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The server writes the display number it chose to the pipe.
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // pipe() sets no close-on-exec flag, so this number still names the write end inside Xvfb.
    const std::string fd = std::to_string(fds[1]);
    execl(xvfb, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
          "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  g_free(xvfb);
  // With the parent's copy closed, a child that dies early gives end of file below instead of a
  // full wait.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    error = std::string("cannot start Xvfb: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;

  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // The newline marks a complete number: "9" and then "9\n" give "99", hence DISPLAY ":99". The
  // ten seconds apply to each wait, not the total.
  while (number.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 10000) <= 0) break;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    Stop();
    error = "the virtual display server did not start";
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

void VirtualDisplay::Stop() {
  // Makes a second call harmless; kill() with -1 would signal every process it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tolvane::cli

/*
 * Drives other programs from outside by running command-line tools and judging them by wait status
 * and output. Spawn starts every process here; ChildProcess and OwnXServer hold on to a pid and
 * reap it, while RunCommand sees one command through to its end. The pointer, keyboard, window and
 * selection helpers are all built on RunCommand. Helpers that take `between` call it while they
 * poll.
 */
#include "tests/support/XDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <thread>

#include "base/Stopwatch.h"

extern char** environ;

namespace tolvane::test {
namespace {

constexpr std::chrono::milliseconds kPoll{20};

// The pointers borrow from the strings in `argv`, which must outlive the result. The null at the
// end is what the spawn call stops at.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv with standard output and error into `out_fd` and `err_fd` (or
// the test's own where -1), and `fd3_fd` as its descriptor 3 when given.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd = -1, int err_fd = -1,
            int fd3_fd = -1) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes are not close-on-exec, so the child keeps these while the pipes'
  // O_CLOEXEC originals close when it starts.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  if (fd3_fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd3_fd, 3);
  pid_t pid = -1;
  auto args = ArgvOf(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void Nap(const Between& between) {
  if (between) between();
  std::this_thread::sleep_for(kPoll);
}

}  // namespace

OwnXServer::OwnXServer() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // With -displayfd Xvfb picks a free display number and writes it, with a newline, to descriptor
  // 3 once it is ready. -noreset keeps it from resetting when its last client leaves.
  pid_ = Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"}, -1, null, pipe_fds[1]);
  if (null >= 0) close(null);
  // Our write end must go before the read below: if Xvfb dies without a word, the read sees end of
  // file only when no writer is left.
  close(pipe_fds[1]);
  std::string number;
  char c = 0;
  while (pid_ > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

OwnXServer::~OwnXServer() {
  // Also guards the kill: a pid of -1 would signal every process we may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// Needs a started server, since substr(1) throws on an empty display. ":99" gives
// /tmp/.X11-unix/X99.
std::string OwnXServer::socket() const { return "/tmp/.X11-unix/X" + display_.substr(1); }

bool OwnXServer::RemoveSocket() const { return !display_.empty() && unlink(socket().c_str()) == 0; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(Spawn(argv)) {}

ChildProcess::~ChildProcess() { Kill(); }

// Asking also reaps: a process that has ended can be waited for only once, so its status is kept
// here and the pid is not used again.
bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit,
                                             const Between& between) {
  const auto end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    Nap(between);
  }
  // Also empty when the process never started, not only at the limit.
  return status_;
}

void ChildProcess::Kill() {
  // running() has just found the child unreaped, so the pid cannot have passed to another process.
  if (!running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) status_ = status;
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

// Spawning, reading both pipes until the command ends or the limit passes,
// and killing it at the limit are one bounded loop, kept together.
CommandOutput RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const Between& between) {
  CommandOutput result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = Spawn(argv, out[1], err[1]);
  // While we hold a write end, the pipes would never report end of file.
  close(out[1]);
  close(err[1]);
  if (pid <= 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  const auto end = Clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are read in one loop, because a command that fills one while we wait on the other
  // would block for good.
  while (open_count > 0 && Clock::now() < end) {
    // A quiet 20 ms returns 0 and gives `between` its turn; an interrupted poll is treated alike.
    const int ready = poll(fds, 2, static_cast<int>(kPoll.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (between) between();
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll skips it from now on
        --open_count;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  // A command may close its output before it exits, so its end is awaited separately, under the
  // same deadline.
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.status = status;
      break;
    }
    if (Clock::now() >= end) {
      // The killed command's status stays in the local variable: result.status remains -1, which
      // tells the caller of the timeout, and the output read so far is kept.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    Nap(between);
  }
  return result;
}

bool Xdo(const std::vector<std::string>& args, const Between& between) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandOutput r = RunCommand(argv, std::chrono::seconds(10), between);
  return r.status == 0;
}

std::optional<unsigned long> WaitForWindow(const std::string& title,
                                           std::chrono::milliseconds limit,
                                           std::optional<pid_t> pid, const Between& between,
                                           std::optional<unsigned long> other_than) {
  // xdotool matches a regular expression: ASCII punctuation is escaped.
  std::string pattern = "^";
  // The title "a_b (1)" becomes ^a_b \(1\)$. The cast matters because ispunct is undefined for
  // negative char values.
  for (char c : title) {
    if (std::ispunct(static_cast<unsigned char>(c)) && c != '_') pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
  if (pid) {
    argv.push_back("--pid");
    argv.push_back(std::to_string(*pid));
  }
  argv.insert(argv.end(), {"--name", pattern});
  const auto end = Clock::now() + limit;
  // Searches at least once, even with a zero limit. One search may itself take up to 5 s, so the
  // wait can overrun `limit`.
  do {
    const CommandOutput r = RunCommand(argv, std::chrono::seconds(5), between);
    if (r.status == 0) {
      std::istringstream ids(r.out);
      for (unsigned long id = 0; ids >> id;) {
        // An id never equals an empty optional, so without `other_than` the first match is
        // returned.
        if (id != other_than) return id;
      }
    }
    Nap(between);
  } while (Clock::now() < end);
  return std::nullopt;
}

bool MoveTo(int x, int y, const Between& between) {
  return Xdo({"mousemove", std::to_string(x), std::to_string(y)}, between);
}

bool ClickAt(int x, int y, int button, const Between& between) {
  return Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)},
             between);
}

bool DragBy(int from_x, int from_y, int dx, int dy, int steps, int button,
            const std::vector<std::string>& modifiers, const Between& between) {
  bool ok = true;
  // The call stands before `&& ok`, here and below, so a failed step does not skip the later ones
  // and the button and modifiers are still released.
  for (const auto& m : modifiers) ok = Xdo({"keydown", m}, between) && ok;
  ok = Xdo({"mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown",
            std::to_string(button)},
           between) &&
       ok;
  // Integer division: dx 10 in 3 steps gives offsets 3, 6 and 10, so the last step lands exactly
  // on the target.
  for (int i = 1; i <= steps; ++i) {
    // Each step to its own absolute point, so rounding never adds up.
    ok = MoveTo(from_x + dx * i / steps, from_y + dy * i / steps, between) && ok;
    Nap(between);
  }
  ok = Xdo({"mouseup", std::to_string(button)}, between) && ok;
  for (const auto& m : modifiers) ok = Xdo({"keyup", m}, between) && ok;
  return ok;
}

bool PressKeys(const std::vector<std::string>& keys, const Between& between) {
  std::vector<std::string> args{"key"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdo(args, between);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             const Between& between) {
  const auto end = Clock::now() + limit;
  // The condition is tested before the deadline, so one that comes true during the last nap still
  // counts.
  while (!done()) {
    if (Clock::now() >= end) return false;
    Nap(between);
  }
  return true;
}

std::string PrimarySelection(const Between& between) {
  const CommandOutput r =
      RunCommand({"xclip", "-o", "-selection", "primary"}, std::chrono::seconds(3), between);
  // A failed or timed-out xclip also gives "", the same as an empty selection.
  return r.status == 0 ? r.out : "";
}

}  // namespace tolvane::test

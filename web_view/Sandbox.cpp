#include "web_view/Sandbox.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/GObjectPtr.h"
#include "web_view/EngineProcesses.h"
#include "web_view/Messages.h"

namespace tolvane {
namespace {

std::optional<bool> g_page_process_sandboxed;

// Whether the sandbox can start: the bubblewrap process that is trying, then
// its answer.
struct SandboxProbe {
  std::mutex mutex;
  GPid pid = 0;
  std::optional<bool> answer;
} g_probe;

// ~/.cache/.flatpak, where the sandbox keeps a folder webkit-PID-N with a
// bwrapinfo.json for each page process it started.
std::string SandboxNotesFolder() {
  GCharPtr folder(g_build_filename(g_get_user_cache_dir(), ".flatpak", nullptr));
  return folder.get();
}

// Removes the notes whose folder name passes `wanted(name)`. (Not named
// "remove": g_remove may be a macro for remove().)
template <typename Wanted>
void RemoveSandboxNotes(Wanted wanted) {
  const std::string folder = SandboxNotesFolder();
  GDirPtr dir(g_dir_open(folder.c_str(), 0, nullptr));
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir.get())) {
    if (!wanted(std::string(name))) continue;
    GCharPtr instance(g_build_filename(folder.c_str(), name, nullptr));
    GCharPtr info(g_build_filename(instance.get(), "bwrapinfo.json", nullptr));
    g_remove(info.get());
    g_rmdir(instance.get());  // only when nothing else is in it
  }
  dir.reset();
  g_rmdir(folder.c_str());  // likewise: only when it is empty now
}

// The PID of a note's folder name "webkit-PID-N", or 0.
pid_t NotePid(const std::string& name) {
  if (name.rfind("webkit-", 0) != 0) return 0;
  const std::size_t dash = name.find('-', 7);
  if (dash == std::string::npos || dash == 7) return 0;
  const std::string digits = name.substr(7, dash - 7);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// A page process among this process's descendants, or 0.
pid_t FindPageProcess() {
  const std::vector<pid_t> pages = FindPageProcesses();
  return pages.empty() ? 0 : pages.front();
}

// The namespace a link of /proc/PID/ns names ("mnt:[4026531841]"), or empty
// when it cannot be read.
std::string Namespace(const std::string& process, const char* kind) {
  GCharPtr target(g_file_read_link(("/proc/" + process + "/ns/" + kind).c_str(), nullptr));
  return target ? target.get() : "";
}

// The Seccomp: line of /proc/PID/status: 0 none, 1 strict, 2 a filter.
int SeccompMode(pid_t pid) {
  std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Seccomp:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

}  // namespace

void StartSandboxProbe() {
  std::lock_guard lock(g_probe.mutex);
  if (g_probe.answer || g_probe.pid > 0) return;
  GCharPtr bwrap(g_find_program_in_path("bwrap"));
  GCharPtr proxy(g_find_program_in_path("xdg-dbus-proxy"));
  if (!bwrap || !proxy) {
    g_probe.answer = false;
    return;
  }
  // bubblewrap needs user namespaces (or setuid); try it once. Setting up
  // its namespaces takes 10-40 ms, which need not hold up the program.
  const char* argv[] = {bwrap.get(), "--ro-bind",     "/",    "/",    "--dev",
                        "/dev",      "--unshare-all", "true", nullptr};
  GPid pid = 0;
  if (!g_spawn_async(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, nullptr)) {
    g_probe.answer = false;
    return;
  }
  g_probe.pid = pid;
}

bool SandboxAvailable() {
  StartSandboxProbe();
  std::lock_guard lock(g_probe.mutex);
  if (!g_probe.answer) {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = waitpid(g_probe.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    g_probe.pid = 0;
    g_probe.answer = reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return *g_probe.answer;
}

bool SandboxReachesDisplay() {
  const char* display = g_getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return true;
  std::string number;
  for (const char* c = display + 1; *c >= '0' && *c <= '9'; ++c) number += *c;
  if (number.empty()) return true;
  // The socket file itself, the one the sandbox is given, not the abstract
  // name a client of this program would try first.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + number;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no proof either way
  const bool reached = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

void RemoveSandboxLeftovers() {
  const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
  RemoveSandboxNotes([&prefix](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

void RemoveStaleSandboxLeftovers() {
  RemoveSandboxNotes([](const std::string& name) {
    const pid_t pid = NotePid(name);
    // kill(pid, 0) fails with ESRCH only when no such process runs; EPERM
    // means one runs under another user, whose notes these are not.
    return pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
  });
}

void CheckPageProcessSandbox() {
  if (g_page_process_sandboxed) return;
  const pid_t page = FindPageProcess();
  if (page == 0) return;
  const std::string id = std::to_string(page);
  // bubblewrap always gives its child a mount namespace of its own; a link
  // that cannot be read is no proof either way, and seccomp decides.
  const std::string own = Namespace("self", "mnt");
  const std::string theirs = Namespace(id, "mnt");
  const bool shares_namespaces = !own.empty() && own == theirs;
  const bool filtered = SeccompMode(page) == 2;
  g_page_process_sandboxed = filtered && !shares_namespaces;
  if (*g_page_process_sandboxed) return;
  const char* program = g_get_prgname() != nullptr ? g_get_prgname() : "tolvane";
  const std::string why = std::string(shares_namespaces ? "same namespaces as this program" : "") +
                          (shares_namespaces && !filtered ? ", " : "") +
                          (filtered ? "" : "no seccomp filter");
  std::fprintf(stderr, "%s: %s\n", program, messages::OutsideSandboxLine(why).c_str());
  std::fflush(stderr);
}

std::optional<bool> PageProcessSandboxed() { return g_page_process_sandboxed; }

}  // namespace tolvane

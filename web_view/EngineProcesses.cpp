#include "web_view/EngineProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

namespace tolvane {
namespace {

// The children of every thread of `pid` (a process forks from any of its
// threads, and each thread lists only its own children).
void AddChildren(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::istringstream in(ReadProcFile(tasks + "/" + entry->d_name + "/children"));
    pid_t child = 0;
    while (in >> child) out.push_back(child);
  }
  closedir(dir);
}

bool IsPageProcess(pid_t pid) {
  const std::string command = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string program = command.substr(0, command.find('\0'));
  const std::size_t slash = program.rfind('/');
  return program.substr(slash == std::string::npos ? 0 : slash + 1) == "WebKitWebProcess";
}

// Every process's parent, from a scan of all of /proc: for kernels without
// the children files.
std::vector<std::pair<pid_t, pid_t>> AllParents() {
  std::vector<std::pair<pid_t, pid_t>> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string stat = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') {
      continue;
    }
    all.emplace_back(static_cast<pid_t>(std::atoi(entry->d_name)), static_cast<pid_t>(parent));
  }
  closedir(proc);
  return all;
}

std::vector<pid_t> ChildrenOf(pid_t pid, bool use_children_files,
                              const std::vector<std::pair<pid_t, pid_t>>& parents) {
  std::vector<pid_t> children;
  if (use_children_files) {
    AddChildren(pid, children);
    return children;
  }
  for (const auto& [child, parent] : parents) {
    if (parent == pid) children.push_back(child);
  }
  return children;
}

// Every process that descends from this one with its parent, each after its
// parent; none of `spared`'s own.
std::vector<std::pair<pid_t, pid_t>> DescendantsWithParents(pid_t spared) {
  // Walked down from this process through each thread's children file: a
  // few small reads, where a scan of all of /proc reads every process of the
  // machine (done only where the kernel has no such files).
  static const bool use_children_files =
      access(("/proc/self/task/" + std::to_string(getpid()) + "/children").c_str(), R_OK) == 0;
  const auto parents = use_children_files ? std::vector<std::pair<pid_t, pid_t>>() : AllParents();
  std::vector<std::pair<pid_t, pid_t>> found;
  // Breadth first: this process, then each one found, in turn.
  for (std::size_t next = 0; next <= found.size(); ++next) {
    const pid_t pid = next == 0 ? getpid() : found[next - 1].first;
    if (pid == spared) continue;
    for (const pid_t child : ChildrenOf(pid, use_children_files, parents)) {
      found.emplace_back(child, pid);
    }
  }
  return found;
}

}  // namespace

std::string ReadProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

std::vector<pid_t> FindDescendants(pid_t spared) {
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : DescendantsWithParents(spared)) found.push_back(pid);
  return found;
}

std::vector<pid_t> FindPageProcesses() {
  std::vector<pid_t> pages;
  for (const pid_t pid : FindDescendants()) {
    if (IsPageProcess(pid)) pages.push_back(pid);
  }
  return pages;
}

void EndDescendants(pid_t spared) {
  const auto all = DescendantsWithParents(spared);
  // Deepest first, so that a parent still there reaps its child.
  std::vector<pid_t> children;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->first == spared) continue;
    kill(it->first, SIGKILL);
    if (it->second == getpid()) children.push_back(it->first);
  }
  // The direct children are this process's to reap (the others are their
  // parents', or init's once those have gone); a killed process goes at
  // once, so a second is plenty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!children.empty()) {
    std::erase_if(children, [](pid_t child) {
      const pid_t reaped = waitpid(child, nullptr, WNOHANG);
      return reaped == child || (reaped < 0 && errno == ECHILD);
    });
    if (children.empty() || std::chrono::steady_clock::now() > deadline) break;
    usleep(500);
  }
}

}  // namespace tolvane

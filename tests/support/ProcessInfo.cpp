#include "tests/support/ProcessInfo.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "base/GObjectPtr.h"
#include "web_view/EngineProcesses.h"

namespace tolvane::test {

// The processes looked at may end while their files are read: the
// program's own ReadProcFile and FindDescendants read /proc so that such a
// file is empty, where a std::ifstream would throw.

namespace {

// What /proc/PID/stat says; nothing once the process has gone.
std::optional<ProcessStat> ReadStat(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // "PID (COMM) STATE PPID PGRP ...": the name may hold spaces and parentheses.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  ProcessStat process;
  int parent = 0;
  int group = 0;
  if (open == std::string::npos || close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d %d", &process.state, &parent, &group) != 3) {
    return std::nullopt;
  }
  process.pid = pid;
  process.parent = parent;
  process.group = group;
  process.name = stat.substr(open + 1, close - open - 1);
  return process;
}

}  // namespace

long StatusKb(pid_t pid, const std::string& field) {
  std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

std::vector<ProcessStat> LivingProcesses() {
  std::vector<ProcessStat> living;
  GDirPtr proc(g_dir_open("/proc", 0, nullptr));
  while (const char* entry = proc ? g_dir_read_name(proc.get()) : nullptr) {
    if (entry[0] < '0' || entry[0] > '9') continue;
    if (auto stat = ReadStat(std::atoi(entry)); stat && stat->state != 'Z') {
      living.push_back(*stat);
    }
  }
  return living;
}

std::vector<pid_t> ProcessTree(pid_t root) {
  const std::vector<ProcessStat> living = LivingProcesses();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const ProcessStat& process : living) {
      if (process.parent == tree[i]) tree.push_back(process.pid);
    }
  }
  return tree;
}

long TreeStatusKb(pid_t root, const std::string& field) {
  long kb = 0;
  for (const pid_t pid : ProcessTree(root)) kb += std::max(0L, StatusKb(pid, field));
  return kb;
}

std::vector<pid_t> Descendants(const std::string& name) {
  std::vector<pid_t> found;
  for (const pid_t pid : FindDescendants()) {
    const auto stat = ReadStat(pid);
    if (stat && stat->state != 'Z' && stat->name == name.substr(0, 15)) found.push_back(pid);
  }
  return found;
}

}  // namespace tolvane::test

#include "tests/support/ProcessInfo.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace tolvane::test {

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::vector<pid_t> Descendants(const std::string& name) {
  struct Proc {
    pid_t pid;
    pid_t parent;
    std::string comm;
  };
  std::vector<Proc> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (state == 'Z') continue;
    all.push_back({static_cast<pid_t>(std::stoi(id)), static_cast<pid_t>(parent),
                   stat.substr(open + 1, close - open - 1)});
  }
  std::set<pid_t> ours = {getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Proc& p : all) {
      if (ours.count(p.parent) && !ours.count(p.pid)) grew = ours.insert(p.pid).second || grew;
    }
  }
  std::vector<pid_t> found;
  for (const Proc& p : all) {
    if (p.pid != getpid() && ours.count(p.pid) && p.comm == name.substr(0, 15)) {
      found.push_back(p.pid);
    }
  }
  return found;
}

}  // namespace tolvane::test

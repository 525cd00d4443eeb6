#include "tests/support/ProcessInfo.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "web_view/EngineProcesses.h"

namespace tolvane::test {

// The processes looked at may end while their files are read: the
// program's own ReadProcFile and FindDescendants read /proc so that such a
// file is empty, where a std::ifstream would throw.

long StatusKb(pid_t pid, const std::string& field) {
  std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

std::vector<pid_t> Descendants(const std::string& name) {
  std::vector<pid_t> found;
  for (const pid_t pid : FindDescendants()) {
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    char state = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c", &state) != 1 || state == 'Z') {
      continue;
    }
    if (stat.compare(open + 1, close - open - 1, name.substr(0, 15)) == 0) found.push_back(pid);
  }
  return found;
}

}  // namespace tolvane::test

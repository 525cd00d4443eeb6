#pragma once
// What /proc tells about this process and the engine processes it started.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::test {

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
long StatusKb(pid_t pid, const std::string& field);

// A process as /proc/PID/stat tells it.
struct ProcessStat {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', ...
  pid_t parent = 0;
  pid_t group = 0;
  std::string name;  // the command name, 15 bytes at most
};

// Every process of the machine but the zombies.
std::vector<ProcessStat> LivingProcesses();

// `root` and every living process below it, each after its parent.
std::vector<pid_t> ProcessTree(pid_t root);

// The sum of a /proc/PID/status field ("VmRSS") in kB over ProcessTree(root);
// a process that ends meanwhile counts nothing.
long TreeStatusKb(pid_t root, const std::string& field);

// This process's living descendants whose command name is `name`
// ("WebKitWebProcess"; the kernel keeps 15 bytes of a name).
std::vector<pid_t> Descendants(const std::string& name);

}  // namespace tolvane::test

#pragma once
// What /proc tells about this process and the engine processes it started.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::test {

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
long StatusKb(pid_t pid, const std::string& field);

// This process's living descendants whose command name is `name`
// ("WebKitWebProcess"; the kernel keeps 15 bytes of a name).
std::vector<pid_t> Descendants(const std::string& name);

}  // namespace tolvane::test

#pragma once
// The engine's processes that this program started, found from /proc: its
// page processes (WebKitWebProcess, with one or two bubblewrap processes
// between) and the rest of its descendants.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane {

// The whole of a small /proc file ("/proc/123/status"); empty when it cannot
// be read. A process may end while its files are read: the read then fails
// with ESRCH, which a std::ifstream reports by throwing.
std::string ReadProcFile(const std::string& path);

// Every process that descends from this one, each after its parent; none of
// `spared`'s own (it is listed itself) when one is given.
std::vector<pid_t> FindDescendants(pid_t spared = 0);

// The page processes that descend from this process, as they stand now.
std::vector<pid_t> FindPageProcesses();

// Ends (SIGKILL) every process that descends from this one and reaps this
// process's own children among them: what the engine leaves running once the
// program is done with it (helper processes otherwise end a second or more
// later, when they notice their connection has closed). `spared` (a display
// server the program still draws on) and its own are left running.
void EndDescendants(pid_t spared = 0);

}  // namespace tolvane

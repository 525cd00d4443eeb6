#pragma once
// A private virtual X display (Xvfb) for running the engine without a screen.

#include <sys/types.h>

#include "base/Result.h"

namespace tolvane::cli {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // True when an Xvfb server can be found on PATH.
  static bool Available();

  // Starts the server and sets DISPLAY for this process. The server is told
  // to end with this process however it ends (a parent-death signal), so a
  // command killed with SIGKILL leaves no display behind.
  Status Start();

  // Stops the server (also done by the destructor).
  void Stop();

  // The server's process, or 0 when none was started.
  pid_t pid() const { return pid_ > 0 ? pid_ : 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tolvane::cli

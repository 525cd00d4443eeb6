#pragma once
// A private virtual X display (Xvfb) for running the engine without a screen.

#include <sys/types.h>

#include <string>

namespace tolvane::cli {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // True when an Xvfb server can be found on PATH.
  static bool Available();

  // Starts the server and sets DISPLAY for this process; false with `error`
  // set when it could not be started.
  bool Start(std::string& error);

  // Stops the server (also done by the destructor).
  void Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace tolvane::cli

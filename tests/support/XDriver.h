#pragma once
// Driving real programs on the test's X display as a user would: starting a
// process, finding its window by title, pointer and keyboard input through
// xdotool, and waiting for the process to end.
//
// Nothing here uses GTK, so tests of other processes and in-process window
// tests can both use it; `between` callbacks let an in-process test keep its
// own main loop running while it waits.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// Called between polls while a helper waits; may be empty.
using Between = std::function<void()>;

// A child process, started with the test's environment. Killed and reaped on
// destruction if it is still running.
class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the given arguments.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits up to `limit` for the process to end and returns its wait status
  // (as waitpid reports it), or nothing if it is still running then.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit, const Between& between = {});
  bool running();

  // Ends the process at once (SIGKILL) and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An X server of the test's own (Xvfb, on a display number it picks), ended
// on destruction: a display that a test may take the socket file of.
class OwnXServer {
 public:
  OwnXServer();
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // Its socket file, /tmp/.X11-unix/XN.
  std::string socket() const;
  // Removes the socket file: clients of this process's network namespace
  // still reach the server by its abstract name; the engine's sandbox,
  // which has a network of its own and only the socket file put in, cannot.
  bool RemoveSocket() const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// "exited with status 0", "killed by signal 9", ...: for failure messages.
std::string DescribeWaitStatus(int status);

struct CommandOutput {
  int status = -1;  // wait status; -1 if it could not be started or timed out
  std::string out;  // what it wrote to standard output
  std::string err;  // and to standard error
};

// Runs argv to its end (at most `limit`), keeping what it writes.
CommandOutput RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(10),
                         const Between& between = {});

// Runs xdotool with `args`; true when it succeeded.
bool Xdo(const std::vector<std::string>& args, const Between& between = {});

// Waits for a window whose title is exactly `title` (of process `pid` when
// given), other than `other_than` when given, and returns its X id. (The
// main window and the message boxes are both called "Tolvane".)
std::optional<unsigned long> WaitForWindow(const std::string& title,
                                           std::chrono::milliseconds limit,
                                           std::optional<pid_t> pid = std::nullopt,
                                           const Between& between = {},
                                           std::optional<unsigned long> other_than = std::nullopt);

// Pointer and keyboard input at root (screen) coordinates.
bool MoveTo(int x, int y, const Between& between = {});
bool ClickAt(int x, int y, int button = 1, const Between& between = {});
// Presses the button at `from`, moves to `from + (dx, dy)` in `steps` equal
// steps and releases it there. `modifiers` (xdotool key names such as
// "ctrl") are held during the whole drag.
bool DragBy(int from_x, int from_y, int dx, int dy, int steps, int button = 1,
            const std::vector<std::string>& modifiers = {}, const Between& between = {});
// Key presses such as "Tab", "ctrl+c", to the window that has the focus.
bool PressKeys(const std::vector<std::string>& keys, const Between& between = {});

// Polls `done` until it holds (true) or `limit` passes (false).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             const Between& between = {});

// The X primary selection's text, or "" when nobody holds it. A GTK text box
// holds it with its selected text: the one that takes the focus selects its
// whole text, so the selection shows which box has the keys and what it says.
std::string PrimarySelection(const Between& between = {});

}  // namespace tolvane::test

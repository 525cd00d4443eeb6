#pragma once
// Running this build's tolvane-capture as a user would, and what it said.

#include <string>
#include <vector>

namespace tolvane::test {

// A command's arguments and environment as g_spawn_* takes them: argv()
// points into the arguments kept here; envp() is this process's environment
// with `env` applied, where "NAME=value" sets a variable and a lone "NAME"
// takes it out.
class SpawnArgs {
 public:
  SpawnArgs(std::vector<std::string> args, const std::vector<std::string>& env);
  ~SpawnArgs();
  SpawnArgs(const SpawnArgs&) = delete;
  SpawnArgs& operator=(const SpawnArgs&) = delete;
  char** argv() { return argv_.data(); }
  char** envp() const { return envp_; }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  char** envp_;
};

struct CommandRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string err;  // what it wrote on standard error, but the line below
  // The lines saying that the command runs as root, which it writes once when
  // it does (the tests run as root on CI, and are about the other lines).
  int root_lines = 0;
};

// `err` without the lines that say the command runs as root; their number
// in `count` when given.
std::string WithoutRootLines(const std::string& err, int* count = nullptr);

// Runs tolvane-capture with `args`, and the variables `env` ("NAME=value")
// added to this process's environment; its standard output goes to
// /dev/null. A command that cannot be started fails the test.
CommandRun RunCaptureCommand(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {});

}  // namespace tolvane::test

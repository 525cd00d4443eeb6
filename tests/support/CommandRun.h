#pragma once
// Running this build's tolvane-capture as a user would, and what it said.

#include <string>
#include <vector>

namespace tolvane::test {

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

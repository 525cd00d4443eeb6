/*
 * Replaces the running program with the display wrapper script, handing it the program's own
 * command line, when DISPLAY is unset.
 */
#include "tests/support/OwnDisplay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvane::test {

void RestartOnOwnDisplayIfNone(int argc, char** argv, const char* program_name) {
  if (std::getenv("DISPLAY") != nullptr) return;
  // A private virtual display of our own.
  const std::string wrapper = std::string(TOLVANE_SOURCE_DIR) + "/tests/with-display.sh";
  std::vector<char*> args{const_cast<char*>(wrapper.c_str())};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  // On success execv never returns, so the lines after it run only on failure.
  execv(wrapper.c_str(), args.data());
  std::perror((std::string(program_name) + ": cannot start a display").c_str());
  std::exit(1);
}

}  // namespace tolvane::test

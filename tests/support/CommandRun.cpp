/*
 * Starts the built command, waits for it, and separates the root notice from the rest of its
 * standard error. RunCaptureCommand builds the argument list, lets SpawnArgs own both arrays while
 * g_spawn_sync uses them, then fills a CommandRun from the wait status and the text
 * WithoutRootLines keeps.
 */
#include "tests/support/CommandRun.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <utility>

namespace tolvane::test {

SpawnArgs::SpawnArgs(std::vector<std::string> args, const std::vector<std::string>& env)
    : args_(std::move(args)), envp_(g_get_environ()) {
  // The pointers go into args_' own strings, so they are taken after the move, and args_ must not
  // change afterwards.
  for (std::string& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (const std::string& pair : env) {
    const size_t eq = pair.find('=');
    // Both calls consume the old array and return the one to use. The first '=' splits, so "A=b=c"
    // sets A to "b=c".
    envp_ = eq == std::string::npos ? g_environ_unsetenv(envp_, pair.c_str())
                                    : g_environ_setenv(envp_, pair.substr(0, eq).c_str(),
                                                       pair.substr(eq + 1).c_str(), TRUE);
  }
}

SpawnArgs::~SpawnArgs() { g_strfreev(envp_); }

std::string WithoutRootLines(const std::string& err, int* count) {
  std::string kept;
  int found = 0;
  for (size_t start = 0; start < err.size();) {
    size_t end = err.find('\n', start);
    // The newline stays with its line, and a last line without one is still looked at.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (line.find(" (running as root: the web engine's processes keep") != std::string::npos) {
      ++found;
    } else {
      kept += line;
    }
    start = end;
  }
  if (count != nullptr) *count = found;
  return kept;
}

CommandRun RunCaptureCommand(const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  std::vector<std::string> all = {std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture"};
  all.insert(all.end(), args.begin(), args.end());
  SpawnArgs spawn(std::move(all), env);
  CommandRun run;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, spawn.argv(), spawn.envp(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                    nullptr, nullptr, &err, &wait_status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  } else {
    run.err = WithoutRootLines(err ? err : "", &run.root_lines);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  g_free(err);
  return run;
}

}  // namespace tolvane::test

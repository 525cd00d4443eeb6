// tolvane-fixture-server [DIR]: serves the fixture routes (see
// FixtureServer.h) with DIR, tests/fixtures by default, under /fixtures/.
// Prints "http://127.0.0.1:PORT/" on one line once it is listening, then
// serves until SIGTERM or SIGINT, or until its standard input, when that is a
// pipe or a terminal, reaches its end, so a script can hold the server's
// life on a pipe.
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "tests/support/FixtureServer.h"

namespace {

gboolean Quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

gboolean OnStdin(gint fd, GIOCondition, gpointer loop) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) return G_SOURCE_CONTINUE;
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  return Quit(loop);
}

// /dev/null (what a background job of a script gets) would end the server at
// once; only a pipe, a socket or a terminal says something by closing.
bool StdinTellsTheEnd() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: %s [FIXTURES_DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argc == 2 ? std::filesystem::path(argv[1])
                                              : tolvane::test::FixtureServer::DefaultFixturesDir();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "%s: not a directory: %s\n", argv[0], dir.c_str());
    return 1;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Quit, loop);
  g_unix_signal_add(SIGINT, Quit, loop);
  if (StdinTellsTheEnd()) {
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnStdin,
                  loop);
  }
  int status = 0;
  try {
    tolvane::test::FixtureServer server(dir);
    std::printf("%s\n", server.Url("/").c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    status = 1;
  }
  g_main_loop_unref(loop);
  return status;
}

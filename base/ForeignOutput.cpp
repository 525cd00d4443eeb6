#include "base/ForeignOutput.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>

namespace tolvane {
namespace {

int user_error_fd = STDERR_FILENO;
void (*fatal_log_hook)(const char*) = nullptr;
// Set once LetForeignOutputThrough has been called.
std::atomic<bool> let_through{false};

// The toolkit's and GLib's messages are dropped; one that ends the program
// is still written (to the user's standard error), so a crash says why.
GLogWriterOutput WriteFatalOnly(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                gpointer data) {
  if ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) {
    if (fatal_log_hook != nullptr) {
      for (gsize i = 0; i < n_fields; ++i) {
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
          fatal_log_hook(static_cast<const char*>(fields[i].value));
        }
      }
    }
    return g_log_writer_standard_streams(level, fields, n_fields, data);
  }
  if (let_through.load(std::memory_order_relaxed)) {
    return g_log_writer_default(level, fields, n_fields, data);
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void KeepForeignOutputOff() {
  if (std::getenv("TOLVANE_ENGINE_LOG") != nullptr) return;
  const int ours = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (ours < 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  FILE* stream = null >= 0 ? fdopen(ours, "w") : nullptr;
  if (stream == nullptr) {
    if (null >= 0) close(null);
    close(ours);
    return;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  std::fflush(stderr);
  // Descriptor 2, which every child process inherits, goes nowhere; the
  // program's own stream and std::cerr write to the copy of the terminal's.
  dup2(null, STDERR_FILENO);
  close(null);
  stderr = stream;  // glibc's standard streams are ordinary variables
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stream);
  std::cerr.rdbuf(&buffer);
  std::clog.rdbuf(&buffer);
  user_error_fd = ours;
  g_log_set_writer_func(WriteFatalOnly, nullptr, nullptr);
}

void LetForeignOutputThrough() {
  if (user_error_fd == STDERR_FILENO) return;
  std::fflush(stderr);
  dup2(user_error_fd, STDERR_FILENO);
  let_through.store(true, std::memory_order_relaxed);
}

int UserErrorFd() { return user_error_fd; }

void SetFatalLogHook(void (*hook)(const char* message)) { fatal_log_hook = hook; }

}  // namespace tolvane

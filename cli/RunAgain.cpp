#include "cli/RunAgain.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolvane::cli {
namespace {

// Names the descriptor of the hand-over in the program started again.
constexpr const char* kHandOverVariable = "TOLVANE_RUN_AGAIN";

// The hand-over is a list of fields, each "NAME LENGTH\n" and LENGTH bytes
// and "\n", so that a list's unsplit bytes go over as they are.
void AddField(std::string& out, const std::string& name, const std::string& value) {
  out += name + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

std::string Encode(const RunAgain& run) {
  std::string out;
  AddField(out, "saved", std::to_string(run.saved));
  AddField(out, "failed", std::to_string(run.failed));
  AddField(out, "started", std::to_string(run.started.time_since_epoch().count()));
  if (run.total) AddField(out, "total", std::to_string(*run.total));
  AddField(out, "html", run.html);
  for (const RunAgain::Page& page : run.pages) {
    AddField(out, "page", std::to_string(page.line) + "\t" + page.text);
  }
  AddField(out, "list_fd", std::to_string(run.list_fd));
  AddField(out, "number", std::to_string(run.position.number));
  AddField(out, "pending", run.position.pending);
  AddField(out, "skipping", run.position.skipping_long ? "1" : "0");
  AddField(out, "at_start", run.position.at_start ? "1" : "0");
  return out;
}

// The fields of `text` in order; nothing when it is not a hand-over.
std::optional<std::vector<std::pair<std::string, std::string>>> Decode(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    const size_t newline = text.find('\n', at);
    if (space == std::string::npos || newline == std::string::npos || space > newline) {
      return std::nullopt;
    }
    const size_t length = std::strtoul(text.c_str() + space + 1, nullptr, 10);
    if (newline + 1 + length + 1 > text.size()) return std::nullopt;
    fields.emplace_back(text.substr(at, space - at), text.substr(newline + 1, length));
    at = newline + 1 + length + 1;
  }
  return fields;
}

long long Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void StartAgain(char** argv, char** environment, const RunAgain& run, int error_fd) {
  // A file in memory, without close-on-exec: the program started again
  // reads it and closes it.
  const int fd = memfd_create("tolvane-run-again", 0);
  if (fd < 0) return;
  if (!WriteAll(fd, Encode(run)) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return;
  }
  if (run.list_fd >= 0 && fcntl(run.list_fd, F_SETFD, 0) == -1) {
    close(fd);
    return;
  }
  char** env =
      g_environ_setenv(g_strdupv(environment), kHandOverVariable, std::to_string(fd).c_str(), TRUE);
  // The user's standard error in place of the /dev/null the engine's
  // output went to.
  dup2(error_fd, STDERR_FILENO);
  execve("/proc/self/exe", argv, env);
  g_strfreev(env);
  close(fd);
}

std::optional<RunAgain> TakeRunBefore() {
  const char* variable = g_getenv(kHandOverVariable);
  if (variable == nullptr) return std::nullopt;
  const int fd = std::atoi(variable);
  g_unsetenv(kHandOverVariable);
  if (fd < 3) return std::nullopt;
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const auto fields = Decode(text);
  if (!fields) return std::nullopt;
  RunAgain run;
  for (const auto& [name, value] : *fields) {
    if (name == "saved") run.saved = static_cast<size_t>(Number(value));
    if (name == "failed") run.failed = static_cast<size_t>(Number(value));
    if (name == "started") {
      run.started =
          std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(Number(value)));
    }
    if (name == "total") run.total = static_cast<size_t>(Number(value));
    if (name == "html") run.html = value;
    if (name == "page") {
      const size_t tab = value.find('\t');
      run.pages.push_back({static_cast<int>(Number(value)),
                           tab == std::string::npos ? std::string() : value.substr(tab + 1)});
    }
    if (name == "list_fd") run.list_fd = static_cast<int>(Number(value));
    if (name == "number") run.position.number = static_cast<int>(Number(value));
    if (name == "pending") run.position.pending = value;
    if (name == "skipping") run.position.skipping_long = value == "1";
    if (name == "at_start") run.position.at_start = value == "1";
  }
  // The list goes on being read here; the engine's processes must not have
  // it.
  if (run.list_fd >= 0 && fcntl(run.list_fd, F_SETFD, FD_CLOEXEC) == -1) run.list_fd = -1;
  return run;
}

}  // namespace tolvane::cli

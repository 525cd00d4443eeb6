#pragma once
// The capture service (tolvane-capture --serve) as a real process on
// 127.0.0.1, and plain HTTP requests to it.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CommandRun.h"

namespace tolvane::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // why there is no reply
};

// One GET over HTTP/1.0 to 127.0.0.1:port, read to the end.
HttpReply HttpGet(int port, const std::string& target);

// One request of `method` for `target` with `headers` ("Name: value") and
// `body` (given a Content-Length when not empty), read to the end.
HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers = {}, const std::string& body = {});

// Waits (up to 20 s) until the service's health answer says `load` ("1
// capturing, 1 waiting"): the state a test goes on from.
bool WaitForLoad(int port, const std::string& load);

// What the pages of a test's service may reach.
enum class PageHosts {
  kLoopback,       // 127.0.0.1 too, where the tests' pages are served
  kDefaultPolicy,  // only what the service allows by default
};

// A tolvane-capture --serve process, its standard error read as it comes.
class Service {
 public:
  // `descriptor_limit` > 0 starts it under that RLIMIT_NOFILE (systemd's
  // default is 1,024).
  explicit Service(std::vector<std::string> args, const std::vector<std::string>& env = {},
                   int descriptor_limit = 0, PageHosts hosts = PageHosts::kLoopback) {
    args.insert(args.begin(), {std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture", "--serve",
                               "127.0.0.1:0"});
    if (hosts == PageHosts::kLoopback) args.insert(args.end(), {"--allow-host", "127.0.0.1"});
    // CI runs as root, where the service refuses to start unless told.
    if (geteuid() == 0) args.push_back("--allow-root");
    SpawnArgs spawn(std::move(args), env);
    int err_fd = -1;
    GError* error = nullptr;
    auto limit_descriptors = [](gpointer data) {
      const int limit = *static_cast<int*>(data);
      if (limit <= 0) return;
      const rlimit descriptors{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_NOFILE, &descriptors);
    };
    if (!g_spawn_async_with_pipes(nullptr, spawn.argv(), spawn.envp(), G_SPAWN_DO_NOT_REAP_CHILD,
                                  limit_descriptors, &descriptor_limit, &pid_, nullptr, nullptr,
                                  &err_fd, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    reader_ = std::thread([this, err_fd] {
      char buffer[4096];
      while (true) {
        const ssize_t n = read(err_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        log_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
      close(err_fd);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
    // Where it listens; 127.0.0.1 reaches it on any address of this machine.
    static const std::regex kListening("listening on http://[^ ]+:([0-9]+)/");
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] {
      std::smatch match;
      if (std::regex_search(log_, match, kListening)) port_ = std::stoi(match[1]);
      return port_ != 0 || ended_;
    });
  }
  ~Service() {
    if (pid_ > 0 && status_ < 0) Stop(SIGKILL);
    if (reader_.joinable()) reader_.join();
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Waits until the log holds `text`, within `limit`.
  bool WaitForLog(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return WaitForLogCount(text, 1, limit) >= 1;
  }
  // Waits until the log holds `text` `times` times, within `limit`, and
  // returns how many times it does. What the service wrote before it
  // answered may still be on its way through the pipe when the answer is in.
  std::size_t WaitForLogCount(const std::string& text, std::size_t times,
                              std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto count = [&] {
      std::size_t found = 0;
      for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) {
        ++found;
      }
      return found;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count() >= times || ended_; });
    return count();
  }
  // Sends `signal` and returns the exit status (-1 when it did not exit).
  int Stop(int signal = SIGTERM) {
    if (signal != 0) kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    if (status_ >= 0) return status_;
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (reader_.joinable()) reader_.join();
    return status_;
  }

 private:
  GPid pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace tolvane::test

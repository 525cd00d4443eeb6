#include "web_view/PageMemoryWatch.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "web_view/EngineProcesses.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long an ended process waits for its view to claim it.
constexpr std::chrono::seconds kClaimWindow{5};

struct WatchState {
  std::mutex mutex;
  std::condition_variable wake;
  std::multiset<std::size_t> limits_mb;
  std::deque<Clock::time_point> ended;  // unclaimed, oldest first
  std::thread thread;
  bool stopping = false;
};

WatchState& State() {
  static WatchState state;
  return state;
}

// What the process holds of its own, in kB: RssAnon + RssShmem; -1 once it
// has gone.
long OwnMemoryKb(pid_t pid) {
  std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  long total = 0;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssShmem:", 0) == 0) {
      total += std::atol(line.c_str() + line.find(':') + 1);
      found = true;
    }
  }
  return found ? total : -1;
}

// Ends `pid` through a descriptor of its own, so that a number the kernel has
// since given to another process is never signalled: the process is looked
// at again once the descriptor holds it.
void EndProcess(pid_t pid, std::size_t limit_kb) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  if (OwnMemoryKb(pid) > static_cast<long>(limit_kb)) {
    {
      WatchState& state = State();
      std::lock_guard<std::mutex> lock(state.mutex);
      state.ended.push_back(Clock::now());
    }
    syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  }
  close(fd);
}

void Watch() {
  WatchState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  while (!state.stopping) {
    const std::size_t limit_kb = *state.limits_mb.begin() * 1024;
    lock.unlock();
    for (const pid_t pid : FindPageProcesses()) {
      if (OwnMemoryKb(pid) > static_cast<long>(limit_kb)) EndProcess(pid, limit_kb);
    }
    lock.lock();
    state.wake.wait_for(lock, kPageMemoryPoll, [&state] { return state.stopping; });
  }
}

}  // namespace

PageMemoryWatch::PageMemoryWatch(std::size_t limit_mb) : limit_mb_(limit_mb) {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.limits_mb.insert(limit_mb_);
  if (!state.thread.joinable()) {
    state.stopping = false;
    state.thread = std::thread(Watch);
  }
}

PageMemoryWatch::~PageMemoryWatch() {
  WatchState& state = State();
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.limits_mb.erase(state.limits_mb.find(limit_mb_));
    if (!state.limits_mb.empty()) return;
    state.stopping = true;
    finished = std::move(state.thread);
  }
  state.wake.notify_all();
  finished.join();
}

bool PageMemoryWatch::ClaimEnded() {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  while (!state.ended.empty() && Clock::now() - state.ended.front() > kClaimWindow) {
    state.ended.pop_front();
  }
  if (state.ended.empty()) return false;
  state.ended.pop_front();
  return true;
}

}  // namespace tolvane

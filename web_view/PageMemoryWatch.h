#pragma once
// The memory limit of the page processes, held from outside them.
//
// The engine's own check runs inside the page process, on the thread that
// runs the page's scripts: a page that allocates in a tight loop never lets
// it run, and passed 7.8 GB under a 1 GB limit. A thread of this program
// reads each page process's memory from /proc every tenth of a second and
// ends the process once it is over the limit; the view then reports it as
// the engine's own memory stop.

#include <chrono>
#include <cstddef>

namespace tolvane {

// How often the page processes' memory is read.
constexpr std::chrono::milliseconds kPageMemoryPoll{100};

// While one lives, this program's page processes are held to `limit_mb` (the
// smallest limit of those living holds: the front-ends give all their views
// one limit). Memory counts what the process itself holds (its anonymous and
// shared-memory pages), not the program files every page process maps alike.
class PageMemoryWatch {
 public:
  explicit PageMemoryWatch(std::size_t limit_mb);
  ~PageMemoryWatch();
  PageMemoryWatch(const PageMemoryWatch&) = delete;
  PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;

  // True, once, for each page process the watch ended in the last few
  // seconds: a view whose process has just ended asks, and takes the answer
  // as "ended for its memory". (The engine does not say which view a
  // process serves; views with processes ended at the same moment may swap
  // their reasons, never lose one.)
  static bool ClaimEnded();

 private:
  std::size_t limit_mb_;
};

}  // namespace tolvane

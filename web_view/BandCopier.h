#pragma once
// Copies the drawn tiles of a page wider than the view into the picture on
// threads of their own: a tile is copied while the next one draws, and each
// in parts side by side, so the main thread waits only for its share of the
// last one. (A page only taller than one snapshot is its bands' snapshots
// stacked, uncopied.) The picture's
// memory is fetched while the first band draws, so that no copy pays for
// first-touch page faults.

#include <thread>
#include <vector>

#include "base/PageBitmap.h"
#include "base/Result.h"

namespace tolvane {

class BandCopier {
 public:
  explicit BandCopier(PageBitmap& picture);
  ~BandCopier() { Wait(); }
  BandCopier(const BandCopier&) = delete;
  BandCopier& operator=(const BandCopier&) = delete;

  // Starts copying the part of `band` at (from_x, from_row), cols x rows
  // pixels, into the picture at (to_x, to_row); the band is let go once
  // copied.
  Status Start(PageBitmap band, int from_x, int from_row, int cols, int rows, int to_x, int to_row);

  // Returns once every copy started has ended.
  void Wait();

 private:
  // Four threads copy at the memory's speed here; more only contend.
  static constexpr int kParts = 4;

  // Runs `task` on a thread of its own, or here when no thread can be had.
  template <typename Task>
  void Run(Task task);

  PageBitmap& picture_;
  std::vector<std::thread> threads_;
};

}  // namespace tolvane

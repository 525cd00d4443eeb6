#include "base/PageBitmap.h"

#include <sys/mman.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/Messages.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries lack the name
#endif

namespace tolvane {
namespace {

// Pixels of this size or more are given back on the release thread.
constexpr size_t kReleaseOffThread = size_t{4} << 20;

// Gives large pixels back to the system on a thread of its own: unmapping a
// picture or a snapshot of 100-250 MB takes 40-60 ms, and even a 1000 x 3000
// snapshot 5-13 ms on a busy machine, which the thread that drops the last
// copy of a bitmap (the main loop's, or the writer's before it reports the
// file written) need not wait.
class Releaser {
 public:
  // Runs `release` on the release thread, or here when it is small or no
  // thread can be had.
  static void Release(size_t bytes, std::function<void()> release) {
    if (bytes >= kReleaseOffThread && Instance().Queue(release)) return;
    release();
  }

  ~Releaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // What is still queued is given back before the program ends.
    if (thread_.joinable()) thread_.join();
  }

 private:
  static Releaser& Instance() {
    static Releaser releaser;
    return releaser;
  }

  bool Queue(std::function<void()>& release) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    queue_.push_back(std::move(release));
    wake_.notify_one();
    return true;
  }

  void Run() {
    for (;;) {
      std::function<void()> release;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        release = std::move(queue_.front());
        queue_.pop_front();
      }
      release();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

Result<PageBitmap> PageBitmap::Create(int width, int height) {
  if (width <= 0 || height <= 0) {
    return messages::PictureSizeZero(width, height);
  }
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // Mapped on their own, so the pages can be asked for in 2 MB pieces (a
  // picture of 250 MB is 61,000 first-touch faults in 4 kB pages) and
  // fetched ahead by Prefault.
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pixels == MAP_FAILED) {
    return messages::NoMemoryForPicture(width, height);
  }
  // Only a hint: without huge pages the bitmap works the same.
  (void)madvise(pixels, bytes, MADV_HUGEPAGE);
  std::shared_ptr<void> owner(
      pixels, [bytes](void* p) { Releaser::Release(bytes, [p, bytes] { munmap(p, bytes); }); });
  return PageBitmap(
      width, height,
      PixelRows(static_cast<uint8_t*>(pixels), static_cast<std::ptrdiff_t>(width) * 4),
      std::move(owner));
}

Result<PageBitmap> PageBitmap::Adopt(CairoSurfacePtr surface) {
  cairo_surface_t* s = surface.get();
  if (s == nullptr || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 &&
       cairo_image_surface_get_format(s) != CAIRO_FORMAT_RGB24)) {
    return messages::PictureFormatWrong("not a 32-bit image surface");
  }
  cairo_surface_flush(s);
  const int width = cairo_image_surface_get_width(s);
  const int height = cairo_image_surface_get_height(s);
  if (width <= 0 || height <= 0) {
    return messages::PictureSizeZero(width, height);
  }
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  uint8_t* data = cairo_image_surface_get_data(s);
  // The engine's snapshots are thread-safe to let go of: their pixels are a
  // shared memory mapping that the surface's last reference unmaps.
  const size_t bytes = stride * static_cast<size_t>(height);
  std::shared_ptr<void> owner(surface.release(), [bytes](void* p) {
    Releaser::Release(bytes, [p] { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  });
  return PageBitmap(width, height, PixelRows(data, static_cast<std::ptrdiff_t>(stride)),
                    std::move(owner));
}

Result<PageBitmap> PageBitmap::Stack(std::vector<BandPart> parts) {
  if (parts.empty()) return messages::PictureSizeZero(0, 0);
  const int width = parts.front().band.width();
  int height = 0;
  for (const BandPart& part : parts) {
    if (part.band.width() != width || !part.band.contiguous() || part.rows <= 0 ||
        part.from_row < 0 || part.from_row + part.rows > part.band.height()) {
      return messages::PictureFormatWrong("a band of " + std::to_string(part.band.width()) + " x " +
                                          std::to_string(part.band.height()) +
                                          " does not hold its part");
    }
    height += part.rows;
  }
  PixelRows rows(parts.front().band.Row(parts.front().from_row),
                 static_cast<std::ptrdiff_t>(parts.front().band.stride()));
  auto owners = std::make_shared<std::vector<std::shared_ptr<void>>>();
  int first_row = 0;
  for (BandPart& part : parts) {
    if (first_row > 0) {
      rows.Continue(first_row, part.band.Row(part.from_row),
                    static_cast<std::ptrdiff_t>(part.band.stride()));
    }
    first_row += part.rows;
    owners->push_back(std::move(part.band.owner_));
  }
  return PageBitmap(width, height, std::move(rows), std::move(owners));
}

void PageBitmap::Prefault() {
  // A hint as well: the pages not fetched here come at their first write.
  if (!contiguous()) return;
  (void)madvise(data(), stride() * static_cast<size_t>(height_), MADV_POPULATE_WRITE);
}

}  // namespace tolvane

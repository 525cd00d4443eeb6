/*
 * Writes pictures as JPEG files on one worker thread, with a bounded queue between it and the
 * callers. A full queue makes Take wait, which limits how many pictures are held in memory. One
 * mutex guards the shared state, and one condition variable serves all waiters, so each tests its
 * own condition.
 */
#include "cli/BackgroundWriter.h"

#include <algorithm>

namespace tolvane::cli {

BackgroundWriter::BackgroundWriter(std::size_t queued)
    : queued_(std::max<std::size_t>(queued, 1)), worker_([this] { Work(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Work leaves only once the queue is empty, so this waits until the pictures still queued are
  // written.
  worker_.join();
}

void BackgroundWriter::Take(PageBitmap picture, const std::string& fileName, int quality) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < queued_; });
  queue_.push_back(Item{job_, std::move(picture), fileName, quality});
  changed_.notify_all();
}

std::vector<BackgroundWriter::Outcome> BackgroundWriter::TakeFinished() {
  std::unique_lock lock(mutex_);
  return std::exchange(finished_, {});
}

void BackgroundWriter::Drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundWriter::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to write
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop; otherwise Drain could see an empty queue while this
    // picture is still unwritten.
    busy_ = true;
    changed_.notify_all();
    lock.unlock();
    const Status status = WriteJpegFile(item.picture, item.file, item.quality);
    lock.lock();
    busy_ = false;
    finished_.push_back(Outcome{item.job, status.ok() ? "" : status.error().Describe()});
    changed_.notify_all();
  }
}

}  // namespace tolvane::cli

/*
 * Encodes pictures and writes them to a file or standard output, on the calling thread through
 * WritePicture or on one worker thread. Write puts a picture in the queue; Work takes it off, runs
 * WritePicture with the lock released and stores an Outcome, which TakeFinished hands over. One
 * mutex guards the queue, the outcomes and the flags, and one condition variable serves the
 * different waiters, so each tests its own condition.
 */
#include "host/BackgroundWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/Stopwatch.h"
#include "codec/AtomicFile.h"
#include "host/Messages.h"

namespace tolvane::cli {
namespace {

// write may take only part of the bytes, so the loop goes on from `done`. An interrupted call is
// repeated; a result of 0 counts as a failure, or the loop could spin for ever.
Status WriteToStandardOutput(const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return messages::StandardOutputFailed(n < 0 ? std::strerror(errno) : "nothing written");
    }
    done += static_cast<size_t>(n);
  }
  return Ok{};
}

}  // namespace

PictureEncoding EncodingFor(const Options& options, OutputFormat format) {
  return PictureEncoding{format, options.quality, options.lossless, options.page.omit_background};
}

Result<size_t> WritePicture(const PageBitmap& picture, const PictureEncoding& encoding,
                            const std::string& file) {
  const std::vector<unsigned char> bytes = TOLVANE_TRY(EncodePicture(picture, encoding));
  // Standard output gets nothing until the whole picture is encoded, so a
  // failure leaves it empty.
  if (file == "-") {
    TOLVANE_TRY(WriteToStandardOutput(bytes));
  } else {
    TOLVANE_TRY(WriteFileReplacing(file, bytes.data(), bytes.size()));
  }
  return bytes.size();
}

// A limit of 0 is raised to 1, since Write would otherwise wait for ever. The thread is the last
// member declared, so the state Work uses exists before it starts.
BackgroundWriter::BackgroundWriter(size_t queued)
    : queued_(std::max<size_t>(queued, 1)), worker_([this] { Work(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void BackgroundWriter::Write(Picture picture) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < queued_; });
  queue_.push_back(std::move(picture));
  changed_.notify_all();
}

std::vector<BackgroundWriter::Outcome> BackgroundWriter::TakeFinished() {
  std::unique_lock lock(mutex_);
  // One worker takes the pictures in turn, so the outcomes stand in the order of queueing.
  return std::exchange(finished_, {});
}

void BackgroundWriter::Drain() {
  std::unique_lock lock(mutex_);
  // A picture being written has already left the queue; busy_ stands for it.
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundWriter::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to write
    std::optional<Picture> item(std::move(queue_.front()));
    queue_.pop_front();
    busy_ = true;
    changed_.notify_all();
    lock.unlock();
    Outcome outcome{item->job, item->file, {}, item->picture.width(), item->picture.height(), 0};
    const auto start = Clock::now();
    auto written = WritePicture(item->picture, item->encoding, item->file);
    outcome.elapsed = Since(start);
    if (written.ok()) {
      outcome.bytes = written.value();
    } else {
      outcome.error = written.error();
    }
    // The picture's memory is let go here, off the main thread.
    item.reset();
    lock.lock();
    busy_ = false;
    finished_.push_back(std::move(outcome));
    changed_.notify_all();
  }
}

}  // namespace tolvane::cli

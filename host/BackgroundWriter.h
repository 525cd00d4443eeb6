#pragma once
// Encodes and writes drawn pictures on a worker thread, so that the next page
// loads, is measured and drawn while the last one is being encoded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/PageBitmap.h"
#include "base/Result.h"
#include "host/CommandLine.h"

namespace tolvane::cli {

// The encoding `options` ask for in `format`.
PictureEncoding EncodingFor(const Options& options, OutputFormat format);

// Encodes `picture` and writes it to `file`: replacing the file whole, or,
// for "-", to standard output once every byte is encoded. Returns the number
// of bytes written.
Result<size_t> WritePicture(const PageBitmap& picture, const PictureEncoding& encoding,
                            const std::string& file);

class BackgroundWriter {
 public:
  // A drawn picture to be written, and the job it belongs to.
  struct Picture {
    int job;
    PageBitmap picture;
    std::string file;
    PictureEncoding encoding;
  };
  struct Outcome {
    int job = 0;
    std::string file;
    std::optional<Error> error;  // none when the file was written
    int width = 0;
    int height = 0;
    size_t bytes = 0;
    std::chrono::microseconds elapsed{0};  // encoding and writing
  };

  // Holds up to `queued` pictures waiting to be written: one per view
  // drawing pages side by side.
  explicit BackgroundWriter(std::size_t queued = 1);
  ~BackgroundWriter();  // waits for the pictures still queued
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues the picture; waits while `queued` pictures already are, so at
  // most that many and the one being written are held besides those drawn.
  void Write(Picture picture);

  // The outcomes of the pictures finished since the last call.
  std::vector<Outcome> TakeFinished();

  // Waits until every queued picture has been written or has failed.
  void Drain();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> queue_;
  std::vector<Outcome> finished_;
  std::size_t queued_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tolvane::cli

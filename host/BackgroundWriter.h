#pragma once
// Encodes and writes drawn pictures on a worker thread, so that the next page
// loads, is measured and drawn while the last one is being encoded.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/RenderViewToJpeg.h"
#include "host/CommandLine.h"

namespace tolvane::cli {

// `picture` encoded as `format`: the bytes WritePicture writes.
Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, OutputFormat format,
                                                 int quality);

// Encodes `picture` as `format` and writes it to `file`: replacing the file
// whole, or, for "-", to standard output once every byte is encoded.
// Returns the number of bytes written.
Result<size_t> WritePicture(const PageBitmap& picture, OutputFormat format, const std::string& file,
                            int quality);

class BackgroundWriter : public PictureSink {
 public:
  struct Outcome {
    int job = 0;  // as given to SetJob
    std::string file;
    std::string error;  // empty when the file was written
    int width = 0;
    int height = 0;
    size_t bytes = 0;
  };

  // Holds up to `queued` pictures waiting to be written: one per view
  // drawing pages side by side.
  explicit BackgroundWriter(std::size_t queued = 1);
  ~BackgroundWriter() override;  // waits for the pictures still queued
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The job that the next picture taken belongs to, and its format.
  void SetJob(int job, OutputFormat format) {
    job_ = job;
    format_ = format;
  }

  // Queues the picture; waits while `queued` pictures already are, so at
  // most that many and the one being written are held besides those drawn.
  void Take(PageBitmap picture, const std::string& fileName, int quality) override;

  // The outcomes of the pictures finished since the last call.
  std::vector<Outcome> TakeFinished();

  // Waits until every queued picture has been written or has failed.
  void Drain();

 private:
  struct Item {
    int job;
    OutputFormat format;
    PageBitmap picture;
    std::string file;
    int quality;
  };
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<Outcome> finished_;
  std::size_t queued_;
  bool busy_ = false;
  bool stopping_ = false;
  int job_ = 0;
  OutputFormat format_ = OutputFormat::kJpeg;
  std::thread worker_;
};

// The writer as the sink of one job among several captured side by side:
// each picture is queued as the job's own.
class JobSink : public PictureSink {
 public:
  JobSink(BackgroundWriter& writer, int job, OutputFormat format)
      : writer_(writer), job_(job), format_(format) {}
  void Take(PageBitmap picture, const std::string& fileName, int quality) override {
    writer_.SetJob(job_, format_);
    writer_.Take(std::move(picture), fileName, quality);
  }

 private:
  BackgroundWriter& writer_;
  int job_;
  OutputFormat format_;
};

}  // namespace tolvane::cli

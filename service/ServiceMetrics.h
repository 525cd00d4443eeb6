#pragma once
// What GET /metrics answers: the service's counters in the Prometheus text
// format (version 0.0.4), for a Prometheus server to scrape.

#include <array>
#include <chrono>
#include <map>
#include <string>

namespace tolvane::cli {

// What is in hand at the moment of the scrape.
struct ServiceGauges {
  int queue = 0;       // requests waiting for a view
  int views_busy = 0;  // views capturing
  int views_idle = 0;
  long page_processes_ended = 0;  // the engine starts a new one for the next page
  long service_restarts = 0;      // in-process starts after an engine launcher's failure
  long refused_connections = 0;   // connections of pages the host policy refused
  double uptime_seconds = 0;
};

class ServiceMetrics {
 public:
  // A /capture request answered (or given up by its client, 499) with
  // `status`, `seconds` after it arrived; `captured` when it took a view.
  void CountCapture(int status, double seconds, bool captured);
  // Bytes of an answer's body written to its client.
  void CountBytesSent(std::size_t bytes) { bytes_sent_ += bytes; }

  // The exposition text.
  std::string Text(const ServiceGauges& gauges) const;

  // The content type of Text().
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  // Upper bounds of the duration histogram's buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                                      5,    10,  20,   30,  60, 120};
  std::map<int, long> captures_;  // by status
  std::array<long, kBuckets.size()> bucket_counts_{};
  long duration_count_ = 0;
  double duration_sum_ = 0;
  unsigned long long bytes_sent_ = 0;
};

}  // namespace tolvane::cli

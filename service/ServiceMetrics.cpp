#include "service/ServiceMetrics.h"

#include <cstdio>

namespace tolvane::cli {
namespace {

// A number as the text format writes it, to the microsecond: 0.05, 2.5, 60.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') number.pop_back();
  return number;
}

void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n";
  text += std::string("# TYPE ") + name + " " + type + "\n";
}

}  // namespace

void ServiceMetrics::CountCapture(int status, double seconds, bool captured) {
  ++captures_[status];
  if (!captured) return;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++bucket_counts_[i];
  }
  ++duration_count_;
  duration_sum_ += seconds;
}

std::string ServiceMetrics::Text(const ServiceGauges& gauges) const {
  std::string text;
  Family(text, "tolvane_captures_total", "counter",
         "Capture requests answered, by HTTP status (499: the client left first).");
  for (const auto& [status, count] : captures_) {
    text += "tolvane_captures_total{status=\"" + std::to_string(status) + "\"} " +
            std::to_string(count) + "\n";
  }
  Family(text, "tolvane_capture_duration_seconds", "histogram",
         "Time from a capture request's arrival to its answer, for requests that took a view.");
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    text += "tolvane_capture_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
            std::to_string(bucket_counts_[i]) + "\n";
  }
  text += "tolvane_capture_duration_seconds_bucket{le=\"+Inf\"} " +
          std::to_string(duration_count_) + "\n";
  text += "tolvane_capture_duration_seconds_sum " + Number(duration_sum_) + "\n";
  text += "tolvane_capture_duration_seconds_count " + std::to_string(duration_count_) + "\n";
  Family(text, "tolvane_response_bytes_total", "counter",
         "Bytes of answer bodies (pictures, errors, health and metrics) written to clients.");
  text += "tolvane_response_bytes_total " + std::to_string(bytes_sent_) + "\n";
  Family(text, "tolvane_queue_length", "gauge", "Capture requests waiting for a view.");
  text += "tolvane_queue_length " + std::to_string(gauges.queue) + "\n";
  Family(text, "tolvane_views", "gauge", "Capture views, by state.");
  text += "tolvane_views{state=\"busy\"} " + std::to_string(gauges.views_busy) + "\n";
  text += "tolvane_views{state=\"idle\"} " + std::to_string(gauges.views_idle) + "\n";
  Family(text, "tolvane_engine_process_restarts_total", "counter",
         "Page processes of the engine that ended (crashed, over the memory limit or ended by "
         "the service) and were replaced by a new one.");
  text +=
      "tolvane_engine_process_restarts_total " + std::to_string(gauges.page_processes_ended) + "\n";
  Family(text, "tolvane_service_restarts_total", "counter",
         "Starts of the service again in its own process after the engine's launcher failed.");
  text += "tolvane_service_restarts_total " + std::to_string(gauges.service_restarts) + "\n";
  Family(text, "tolvane_refused_connections_total", "counter",
         "Connections of pages that the host policy refused.");
  text += "tolvane_refused_connections_total " + std::to_string(gauges.refused_connections) + "\n";
  Family(text, "tolvane_uptime_seconds", "gauge", "Seconds since the service started.");
  text += "tolvane_uptime_seconds " + Number(gauges.uptime_seconds) + "\n";
  return text;
}

}  // namespace tolvane::cli

#pragma once
// One request of the capture service as a capture: the address and the
// command's options, taken from the request's query parameters, which have
// the command's option names (quality=90&width=1280).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "capture/PageCapture.h"
#include "host/CommandLine.h"

namespace tolvane::cli {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct ServiceJob {
  std::string url;
  // The request's options; the capture's prepare step refers to them.
  std::shared_ptr<const Options> options;
  // The capture as the command runs it for the same options.
  CaptureOptions capture;
  // The picture's format and type: the service encodes it as the command
  // does, at the options' quality.
  OutputFormat format = OutputFormat::kJpeg;
  std::string content_type = "image/jpeg";
  // Done to the view before the capture and undone after it (engine
  // settings such as the user agent), so no request leaves anything to the
  // next.
  std::function<void(WebView&)> set_up;
  std::function<void(WebView&)> tear_down;
};

// The job for a request's query: `url` and the page options by name, as the
// command line has them. The options that set up the engine for every view
// at once (scale, color-scheme, header, memory-limit) are the service's own,
// from `service` (its command line): a request may repeat them, not change
// them. A usage error (unknown option, bad value, no address) in one line.
//
// With `html` the page is that HTML instead of an address (a JSON request's
// "html"): no url then, and its relative links resolve against the
// request's base-url, or nothing (about:blank).
Result<ServiceJob> ServiceJobFromQuery(const QueryPairs& query, const Options& service,
                                       std::shared_ptr<const std::string> html = nullptr);

// A line naming the page options given on --serve's command line that are
// each request's own; empty when there are none.
std::string PerRequestOptionsGiven(const Options& service);

// The query's (name, value) pairs in order, repeats kept, '+' and %XX decoded.
QueryPairs ParseQuery(const std::string& query);

}  // namespace tolvane::cli

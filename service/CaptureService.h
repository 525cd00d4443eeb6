#pragma once
// tolvane-capture --serve HOST:PORT: the capture service.
//
// One engine keeps running and answers HTTP (libsoup's server, in the
// engine's own main loop):
//   GET /capture?url=U&quality=...  200 with the picture, the command's bytes
//                                   for the same options; a failed page
//                                   answers 4xx or 5xx with the one-line reason
//   POST /capture                   the same from a JSON object
//                                   (service/JsonRequest.h); errors as JSON
//   HEAD /capture?...               the checks of GET, without the capture
//   GET /healthz                    200, or 503 while full or stopping
//   GET /metrics                    the counters (service/ServiceMetrics.h)
// With a token (--token-file) every request but /healthz carries it. The
// pages reach the network through the host policy's proxy
// (service/PolicyProxy.h).
// `jobs` pages are captured side by side, one view each; up to `queue` more
// requests wait, and further ones get 503 with Retry-After. Each request
// starts from empty website data and leaves nothing for the next, so several
// instances behind a load balancer serve more. On SIGTERM (or SIGINT, SIGHUP) new
// requests and /healthz get 503 while the requests in hand (running and
// queued) are finished; then the service ends. A second signal cuts them
// short (503).

#include <functional>
#include <optional>
#include <string>

#include "base/Result.h"
#include "service/AccessToken.h"
#include "service/HostPolicy.h"
#include "service/ServiceJob.h"
#include "web_view/EngineOptions.h"

namespace tolvane::cli {

struct ServiceSettings {
  std::string
      listen;  // HOST:PORT; HOST an IP address ([::1] for IPv6), PORT 0 lets the kernel pick
  int jobs = 1;
  int queue = 16;
  bool allow_file_urls = false;
  bool allow_unsandboxed = false;
  bool allow_root = false;
  std::optional<AccessToken> token;  // none: every client that reaches the port may ask
  HostPolicy policy;
  // Turns a request's query (or JSON object, with its html) into its capture.
  std::function<Result<ServiceJob>(const QueryPairs&, std::shared_ptr<const std::string> html)>
      read_job;
  // Sets up each view once (the engine-wide options).
  std::function<void(WebView&)> set_up;
  EngineOptions engine;
};

// The service's settings from the command line, checked: --serve's
// address, the token's file, the host patterns; a usage error otherwise.
// Listening beyond loopback takes --token-file or --allow-anonymous.
Result<ServiceSettings> ServiceSettingsFor(const Options& options);

// Checks --serve's address and the options that go with it: a usage error.
Status CheckServeOptions(const Options& options);

// True while a service listens in this process and did not itself start
// less than 10 s ago: RestartServiceInPlace would start it again.
bool ServiceCanRestartInPlace();

// Starts the program again in this process (the same arguments, the same
// process id) with the running service's listening socket handed over, so
// that the connections waiting on it are answered by the new start: for a
// fault that ends the engine's part of the program for good (its process
// launcher failing). Returns, having done nothing, unless
// ServiceCanRestartInPlace(). `error_fd` is the user's standard error.
void RestartServiceInPlace(char** arguments, int error_fd);

// Runs the service until it is told to stop; the display and the toolkit are
// open. Prints "listening on http://HOST:PORT/" on standard error once it
// answers, then one line per request. Returns the exit status.
int RunCaptureService(const ServiceSettings& settings);

}  // namespace tolvane::cli

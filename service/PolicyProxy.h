#pragma once
// The way out of the service's pages: a SOCKS5 proxy on 127.0.0.1 that the
// engine of every view is told to use for every connection it makes (the
// main document, redirects, frames, subresources, fetches, WebSockets).
//
// The engine hands it host names unresolved; the proxy resolves them
// itself, holds every address against the host policy and connects only to
// an address it allowed. Since the address checked is the address
// connected to, a name that resolves to an allowed address once and to a
// refused one the next time (DNS rebinding) gains nothing.
//
// Each view signs in with a name of its own ("view-N") and the proxy's
// secret, so that no other program on the machine can use the proxy, and
// so that the service can tell which view a refused connection was for.
// The proxy runs on threads of its own, one for each connection, so a slow
// name look-up or a busy main loop holds nothing else up.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "service/HostPolicy.h"

namespace tolvane::cli {

class PolicyProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `max_connections` connections are carried at once.
  PolicyProxy(HostPolicy policy, int max_connections);
  ~PolicyProxy();
  PolicyProxy(const PolicyProxy&) = delete;
  PolicyProxy& operator=(const PolicyProxy&) = delete;

  // Starts listening on 127.0.0.1 on a port the kernel picks.
  Status Start();

  // The proxy address for view `view` (socks5://view-N:SECRET@127.0.0.1:PORT).
  std::string UriFor(int view) const;

  const HostPolicy& policy() const;

  // The last connection refused for `view` since `since`: its host and the
  // reason, for a failed load's answer.
  std::optional<std::string> RefusalFor(int view, Clock::time_point since) const;

  // Connections refused by the policy since the start.
  long refused() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane::cli

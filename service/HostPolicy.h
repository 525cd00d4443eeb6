#pragma once
// What the pages of the service's captures may reach: the host policy.
//
// By default a page may not reach this machine (loopback addresses, the
// addresses of its own interfaces, the unspecified address, which connects
// here too), link-local addresses (where cloud metadata services answer,
// 169.254.169.254), nor the private ranges (10/8, 172.16/12, 192.168/16,
// 100.64/10, fc00::/7). In this order:
//   1. the service's own port on this machine is always refused;
//   2. --deny-host patterns refuse what they match;
//   3. --allow-host patterns allow what they match;
//   4. this machine, link-local and unspecified addresses are refused;
//   5. private ranges are refused unless --allow-private;
//   6. anything else is allowed.
// A pattern is a host name ("intranet.example"), "*.example.org" (every
// name below it, not the name itself), an address ("10.1.2.3", "::1") or a
// CIDR range ("10.0.0.0/8"). A name pattern matches the host name a page
// asked for, an address pattern every address a name resolves to.
//
// The policy is fixed once made (but for the service's own port) and read
// from several threads.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

struct sockaddr;

namespace tolvane::cli {

// An IPv4 or IPv6 address; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is
// taken as the IPv4 address it carries.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  static std::optional<IpAddress> Parse(const std::string& text);
  static std::optional<IpAddress> FromSockaddr(const sockaddr* address);
  std::string ToString() const;
  int bits() const { return v6 ? 128 : 32; }
  bool operator==(const IpAddress&) const = default;
};

// An address and a prefix length: 10.0.0.0/8, fe80::/10.
struct IpNetwork {
  IpAddress base;
  int prefix = 0;

  static std::optional<IpNetwork> Parse(const std::string& text);
  bool Contains(const IpAddress& address) const;
};

class HostPolicy {
 public:
  // A usage error names the pattern that is none.
  static Result<HostPolicy> Make(const std::vector<std::string>& allow,
                                 const std::vector<std::string>& deny, bool allow_private);

  // The port the service listens on (on whichever address): connections to
  // it on this machine are refused. Copies of the policy share it, so it may
  // be set once the service listens, while the proxy already runs.
  void set_own_port(int port) const { own_port_->store(port); }
  // The addresses this machine's interfaces have, read when the policy is
  // made; a test may give others.
  void set_own_addresses(std::vector<IpAddress> addresses) { own_ = std::move(addresses); }

  // Why connecting to `address`:`port`, reached as `host` (the name the
  // page asked for, or the address's own text), is refused; nothing when
  // it is allowed. The reason is one line that names what to change.
  std::optional<std::string> Refusal(const std::string& host, const IpAddress& address,
                                     int port) const;

  // Why `host` is refused whatever it resolves to (a --deny-host name
  // pattern matches it); nothing otherwise.
  std::optional<std::string> NameRefusal(const std::string& host) const;

 private:
  struct Pattern {
    std::string text;  // as given
    std::string name;  // a host name, or the suffix of "*.name" (with its dot)
    bool suffix = false;
    std::optional<IpNetwork> network;  // an address or a range
  };
  static Result<Pattern> ParsePattern(const std::string& text, const char* option);
  static bool MatchesName(const Pattern& pattern, const std::string& host);
  static const Pattern* Find(const std::vector<Pattern>& patterns, const std::string& host,
                             const IpAddress& address);
  bool IsOwnAddress(const IpAddress& address) const;

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  bool allow_private_ = false;
  std::shared_ptr<std::atomic<int>> own_port_ = std::make_shared<std::atomic<int>>(0);
  std::vector<IpAddress> own_;
};

// A host name as the policy compares it: lower case, no final dot, no
// brackets around an IPv6 address.
std::string NormalHost(const std::string& host);

}  // namespace tolvane::cli

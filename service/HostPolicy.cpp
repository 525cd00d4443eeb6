/*
 * Turns host and address patterns from the options into a policy, then answers for each connection
 * with a one-line reason for refusing it, or nothing. Pattern texts, requested hosts and the
 * built-in ranges go through the same normalising and parsing code, so that comparisons see one
 * spelling and one address form. Make must run first, since it parses the patterns and reads the
 * interface addresses; the own port stays 0 until it is set. NameRefusal needs only the name,
 * while Refusal needs the resolved address too and applies its tests in a fixed order, where the
 * first that decides ends the check.
 */
#include "service/HostPolicy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace tolvane::cli {
namespace {

// The ranges refused by default, each with what it is.
struct Range {
  const char* network;
  const char* what;
};
// The order counts: Refusal takes the first four entries as this machine when it checks the
// service's own port, so loopback and unspecified ranges must stay ahead of the link-local ones.
constexpr Range kThisMachine[] = {
    {"127.0.0.0/8", "a loopback address of this machine"},
    {"::1/128", "a loopback address of this machine"},
    {"0.0.0.0/8", "an address that reaches this machine"},
    {"::/128", "an address that reaches this machine"},
    {"169.254.0.0/16", "a link-local address (where cloud metadata services answer)"},
    {"fe80::/10", "a link-local address"},
};
constexpr Range kPrivate[] = {
    {"10.0.0.0/8", "a private address"},
    {"172.16.0.0/12", "a private address"},
    {"192.168.0.0/16", "a private address"},
    // Shared address space: carriers' and some clouds' internal services.
    {"100.64.0.0/10", "a private address"},
    {"fc00::/7", "a private address"},
};

// The parse result is dereferenced unchecked, so every table entry must be a valid CIDR text. The
// returned text is a string literal and outlives the call.
const char* FindRange(const Range* begin, const Range* end, const IpAddress& address) {
  for (const Range* range = begin; range != end; ++range) {
    if (IpNetwork::Parse(range->network)->Contains(address)) return range->what;
  }
  return nullptr;
}

bool IsHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::vector<IpAddress> InterfaceAddresses() {
  std::vector<IpAddress> addresses;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and only the fixed ranges then tell that an address is this
  // machine's.
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address, or one of another family such as a link-layer address;
    // FromSockaddr gives nothing for both, so they are skipped.
    if (auto address = IpAddress::FromSockaddr(entry->ifa_addr)) addresses.push_back(*address);
  }
  freeifaddrs(list);
  return addresses;
}

// "host" or "host (address)" as a reason names it.
std::string Named(const std::string& host, const IpAddress& address) {
  const std::string text = address.ToString();
  return NormalHost(host) == text ? text : host + " (" + text + ")";
}

}  // namespace

std::string NormalHost(const std::string& host) {
  std::string text = host;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  while (!text.empty() && text.back() == '.') text.pop_back();
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes above 127 can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<IpAddress> IpAddress::Parse(const std::string& text) {
  const std::string plain = NormalHost(text);
  IpAddress address;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
  }
  if (inet_pton(AF_INET6, plain.c_str(), &v6) != 1) return std::nullopt;
  sockaddr_in6 socket{};
  socket.sin6_family = AF_INET6;
  socket.sin6_addr = v6;
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&socket));
}

std::optional<IpAddress> IpAddress::FromSockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    // The other 12 bytes stay zero, which the defaulted equality relies on, as it compares the
    // whole array.
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
  }
  if (address->sa_family != AF_INET6) return std::nullopt;
  const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
  // The IPv4 address sits in the last 4 of the 16 bytes. Left as IPv6 it would match no IPv4
  // range, because Contains compares the family first.
  if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
    std::memcpy(ip.bytes.data(), six->sin6_addr.s6_addr + 12, 4);
    return ip;
  }
  ip.v6 = true;
  std::memcpy(ip.bytes.data(), six->sin6_addr.s6_addr, 16);
  return ip;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IpNetwork> IpNetwork::Parse(const std::string& text) {
  const std::size_t slash = text.find('/');
  auto base = IpAddress::Parse(text.substr(0, slash));
  if (!base) return std::nullopt;
  // Without a slash the prefix covers the whole address, 32 or 128 bits, so a plain address is a
  // network of one.
  int prefix = base->bits();
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, prefix);
    // Each test stops a different text: nothing after the slash, no number or one too large for
    // int, trailing characters as in "8x", a negative prefix, and one longer than the address.
    if (digits.empty() || ec != std::errc() || ptr != end || prefix < 0 || prefix > base->bits()) {
      return std::nullopt;
    }
  }
  return IpNetwork{*base, prefix};
}

bool IpNetwork::Contains(const IpAddress& address) const {
  if (address.v6 != base.v6) return false;
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((address.bytes[byte] & mask) != (base.bytes[byte] & mask)) return false;
  }
  return true;
}

Result<HostPolicy::Pattern> HostPolicy::ParsePattern(const std::string& text, const char* option) {
  Pattern pattern;
  pattern.text = text;
  if (auto network = IpNetwork::Parse(text)) {
    pattern.network = *network;
    return pattern;
  }
  std::string name = NormalHost(text);
  if (name.rfind("*.", 0) == 0) {
    pattern.suffix = true;
    name = name.substr(1);  // ".example.org"
  }
  const std::string bare = pattern.suffix ? name.substr(1) : name;
  if (bare.empty() || text.find('/') != std::string::npos ||
      !std::all_of(bare.begin(), bare.end(), IsHostNameChar)) {
    return MakeError(ErrorKind::kInvalidArgument,
                     std::string("invalid value for --") + option + ": '" + text +
                         "' (a host name, *.name, an IP address or a CIDR range such as "
                         "10.0.0.0/8)");
  }
  pattern.name = name;
  return pattern;
}

Result<HostPolicy> HostPolicy::Make(const std::vector<std::string>& allow,
                                    const std::vector<std::string>& deny, bool allow_private) {
  HostPolicy policy;
  for (const auto& text : allow)
    policy.allow_.push_back(TOLVANE_TRY(ParsePattern(text, "allow-host")));
  for (const auto& text : deny)
    policy.deny_.push_back(TOLVANE_TRY(ParsePattern(text, "deny-host")));
  policy.allow_private_ = allow_private;
  policy.own_ = InterfaceAddresses();
  return policy;
}

bool HostPolicy::MatchesName(const Pattern& pattern, const std::string& host) {
  if (pattern.network) return false;
  const std::string name = NormalHost(host);
  if (!pattern.suffix) return name == pattern.name;
  // The kept dot makes the match stop at a label: for ".example.org", "a.example.org" matches but
  // "badexample.org" does not, and "example.org" is too short.
  return name.size() > pattern.name.size() &&
         name.compare(name.size() - pattern.name.size(), pattern.name.size(), pattern.name) == 0;
}

// The first match in option order wins, and its text is what the reason quotes. The pointer leads
// into the policy's own vector, so it must not outlive it.
const HostPolicy::Pattern* HostPolicy::Find(const std::vector<Pattern>& patterns,
                                            const std::string& host, const IpAddress& address) {
  for (const Pattern& pattern : patterns) {
    if (pattern.network ? pattern.network->Contains(address) : MatchesName(pattern, host)) {
      return &pattern;
    }
  }
  return nullptr;
}

bool HostPolicy::IsOwnAddress(const IpAddress& address) const {
  return std::find(own_.begin(), own_.end(), address) != own_.end();
}

std::optional<std::string> HostPolicy::Refusal(const std::string& host, const IpAddress& address,
                                               int port) const {
  const char* here =
      FindRange(std::begin(kThisMachine), std::begin(kThisMachine) + 4, address);  // not link-local
  // This comes before the allow patterns, so none of them can open the service's own port. An
  // interface address counts here even when it is link-local.
  if (port == own_port_->load() && (here != nullptr || IsOwnAddress(address))) {
    return Named(host, address) + ":" + std::to_string(port) + " is this service itself";
  }
  if (const Pattern* denied = Find(deny_, host, address)) {
    return Named(host, address) + " is refused by --deny-host " + denied->text;
  }
  // An allow match skips both range checks below, so --allow-host can open loopback as well as
  // private addresses.
  if (Find(allow_, host, address) != nullptr) return std::nullopt;
  const char* what = FindRange(std::begin(kThisMachine), std::end(kThisMachine), address);
  if (what == nullptr && IsOwnAddress(address)) what = "an address of this machine";
  if (what != nullptr) {
    return Named(host, address) + " is " + what + " (--allow-host opens it)";
  }
  if (!allow_private_) {
    if (const char* range = FindRange(std::begin(kPrivate), std::end(kPrivate), address)) {
      return Named(host, address) + " is " + range + " (--allow-private or --allow-host opens it)";
    }
  }
  return std::nullopt;
}

// Address patterns never match here, so they wait for Refusal. Since deny comes before allow there
// too, a refusal given here holds for whatever address the name resolves to.
std::optional<std::string> HostPolicy::NameRefusal(const std::string& host) const {
  for (const Pattern& pattern : deny_) {
    if (MatchesName(pattern, host)) return host + " is refused by --deny-host " + pattern.text;
  }
  return std::nullopt;
}

}  // namespace tolvane::cli

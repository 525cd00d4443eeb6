#include "service/PolicyProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::cli {
namespace {

// How long a client has for its part of the handshake, and a connection to
// the page's server to be made.
constexpr int kHandshakeSeconds = 30;
// Refusals kept for the service to read back.
constexpr std::size_t kRefusalsKept = 256;

// SOCKS5 (RFC 1928) and its user name and password sign-in (RFC 1929).
constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kMethodPassword = 2;
constexpr std::uint8_t kNoMethod = 0xFF;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kTypeIpv4 = 1;
constexpr std::uint8_t kTypeName = 3;
constexpr std::uint8_t kTypeIpv6 = 4;
enum Reply : std::uint8_t {
  kSucceeded = 0,
  kFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kCommandNotSupported = 7,
  kTypeNotSupported = 8,
};

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool ReadExact(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = recv(fd, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SetTimeouts(int fd, int seconds) {
  const timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SendReply(int fd, Reply reply) {
  const std::uint8_t message[] = {kVersion, reply, 0, kTypeIpv4, 0, 0, 0, 0, 0, 0};
  WriteAll(fd, message, sizeof message);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

std::string RandomSecret() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

Reply ReplyFor(int error) {
  switch (error) {
    case ECONNREFUSED:
      return kConnectionRefused;
    case ENETUNREACH:
      return kNetworkUnreachable;
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case EINPROGRESS:
    case EAGAIN:
      return kHostUnreachable;
    default:
      return kFailure;
  }
}

// Carries bytes both ways until both sides have ended, each way's end
// passed on as a half close.
void Splice(int a, int b) {
  struct Way {
    int from;
    int to;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::size_t length = 0;
    std::size_t offset = 0;
    bool ended = false;
  };
  Way ways[2] = {{a, b}, {b, a}};
  fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
  fcntl(b, F_SETFL, fcntl(b, F_GETFL) | O_NONBLOCK);
  while (true) {
    pollfd polls[2];
    for (int i = 0; i < 2; ++i) {
      Way& way = ways[i];
      if (way.length > 0) {
        polls[i] = {way.to, POLLOUT, 0};
      } else if (!way.ended) {
        polls[i] = {way.from, POLLIN, 0};
      } else {
        polls[i] = {-1, 0, 0};
      }
    }
    if (polls[0].fd < 0 && polls[1].fd < 0) return;
    if (poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      Way& way = ways[i];
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      if (way.length > 0) {
        const ssize_t n = send(way.to, way.buffer.data() + way.offset, way.length - way.offset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        way.offset += static_cast<std::size_t>(n);
        if (way.offset == way.length) way.length = way.offset = 0;
      } else {
        const ssize_t n = recv(way.from, way.buffer.data(), way.buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return;
        if (n == 0) {
          way.ended = true;
          shutdown(way.to, SHUT_WR);
        } else {
          way.length = static_cast<std::size_t>(n);
        }
      }
    }
  }
}

}  // namespace

struct PolicyProxy::Shared {
  HostPolicy policy;
  int max_connections = 0;
  std::string secret = RandomSecret();
  int listen_fd = -1;
  int port = 0;
  std::atomic<int> open{0};
  std::atomic<long> refused{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Refusal {
    int view;
    Clock::time_point when;
    std::string reason;
  };
  mutable std::mutex mutex;
  std::deque<Refusal> refusals;

  explicit Shared(HostPolicy p) : policy(std::move(p)) {}

  void Refuse(int view, std::string reason) {
    refused.fetch_add(1);
    std::lock_guard lock(mutex);
    refusals.push_back({view, Clock::now(), std::move(reason)});
    if (refusals.size() > kRefusalsKept) refusals.pop_front();
  }

  // One client connection, from its greeting to its end.
  void Serve(int client) {
    SetTimeouts(client, kHandshakeSeconds);
    std::uint8_t head[2];
    if (!ReadExact(client, head, 2) || head[0] != kVersion) return;
    std::uint8_t methods[255];
    if (!ReadExact(client, methods, head[1])) return;
    bool password = false;
    for (int i = 0; i < head[1]; ++i) password = password || methods[i] == kMethodPassword;
    const std::uint8_t choice[] = {kVersion, password ? kMethodPassword : kNoMethod};
    if (!WriteAll(client, choice, 2) || !password) return;
    // The sign-in: "view-N" and the secret.
    std::uint8_t length = 0;
    std::uint8_t version = 0;
    char text[256];
    if (!ReadExact(client, &version, 1) || version != 1 || !ReadExact(client, &length, 1) ||
        !ReadExact(client, text, length)) {
      return;
    }
    const std::string user(text, length);
    if (!ReadExact(client, &length, 1) || !ReadExact(client, text, length)) return;
    const std::string given(text, length);
    int view = -1;
    if (user.rfind("view-", 0) == 0) view = std::atoi(user.c_str() + 5);
    const bool signed_in = SameText(given, secret) && view >= 0;
    const std::uint8_t status[] = {1, static_cast<std::uint8_t>(signed_in ? 0 : 1)};
    if (!WriteAll(client, status, 2) || !signed_in) return;
    // The request.
    std::uint8_t request[4];
    if (!ReadExact(client, request, 4) || request[0] != kVersion) return;
    std::string host;
    std::optional<IpAddress> literal;
    if (request[3] == kTypeIpv4 || request[3] == kTypeIpv6) {
      IpAddress address;
      address.v6 = request[3] == kTypeIpv6;
      if (!ReadExact(client, address.bytes.data(), address.v6 ? 16 : 4)) return;
      // An IPv4-mapped IPv6 address is its IPv4 address.
      literal = IpAddress::Parse(address.ToString());
      host = literal ? literal->ToString() : "";
    } else if (request[3] == kTypeName) {
      if (!ReadExact(client, &length, 1) || !ReadExact(client, text, length)) return;
      host = NormalHost(std::string(text, length));
      literal = IpAddress::Parse(host);
    } else {
      return SendReply(client, kTypeNotSupported);
    }
    std::uint8_t port_bytes[2];
    if (!ReadExact(client, port_bytes, 2)) return;
    const int port = port_bytes[0] << 8 | port_bytes[1];
    if (request[1] != kConnect) return SendReply(client, kCommandNotSupported);
    Connect(client, view, host, literal, port);
  }

  void Connect(int client, int view, const std::string& host,
               const std::optional<IpAddress>& literal, int port) {
    if (auto refusal = policy.NameRefusal(host)) {
      Refuse(view, *refusal);
      return SendReply(client, kNotAllowed);
    }
    std::vector<IpAddress> addresses;
    if (literal) {
      addresses.push_back(*literal);
    } else {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return SendReply(client, kHostUnreachable);
      }
      for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        auto address = IpAddress::FromSockaddr(entry->ai_addr);
        if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
          addresses.push_back(*address);
        }
      }
      freeaddrinfo(found);
    }
    // Only the addresses the policy allows are tried; the first refusal is
    // the reason when none is.
    std::optional<std::string> first_refusal;
    std::vector<IpAddress> allowed;
    for (const IpAddress& address : addresses) {
      if (auto refusal = policy.Refusal(host, address, port)) {
        if (!first_refusal) first_refusal = refusal;
      } else {
        allowed.push_back(address);
      }
    }
    if (allowed.empty()) {
      if (!first_refusal) return SendReply(client, kHostUnreachable);
      Refuse(view, *first_refusal);
      return SendReply(client, kNotAllowed);
    }
    int error = EHOSTUNREACH;
    for (const IpAddress& address : allowed) {
      sockaddr_storage storage{};
      socklen_t size = 0;
      if (address.v6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&six->sin6_addr, address.bytes.data(), 16);
        size = sizeof *six;
      } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&four->sin_addr, address.bytes.data(), 4);
        size = sizeof *four;
      }
      Fd server(socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (server.fd < 0) {
        error = errno;
        continue;
      }
      // connect() waits at most the send time-out.
      SetTimeouts(server.fd, kHandshakeSeconds);
      if (connect(server.fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        error = errno;
        continue;
      }
      SendReply(client, kSucceeded);
      SetTimeouts(client, 0);
      SetTimeouts(server.fd, 0);
      Splice(client, server.fd);
      return;
    }
    SendReply(client, ReplyFor(error));
  }

  void Accept() {
    while (!stopping.load()) {
      const int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;
      }
      if (open.load() >= max_connections) {
        SendReply(client, kFailure);
        close(client);
        continue;
      }
      open.fetch_add(1);
      // Each connection holds the shared state for as long as it runs,
      // which may be past the proxy's own end.
      try {
        std::thread([self = self_ref.lock(), client] {
          self->Serve(client);
          close(client);
          self->open.fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        // No thread to be had (the process's limit): this connection fails.
        SendReply(client, kFailure);
        close(client);
        open.fetch_sub(1);
      }
    }
  }

  std::weak_ptr<Shared> self_ref;
};

PolicyProxy::PolicyProxy(HostPolicy policy, int max_connections)
    : shared_(std::make_shared<Shared>(std::move(policy))) {
  shared_->max_connections = max_connections;
  shared_->self_ref = shared_;
}

PolicyProxy::~PolicyProxy() {
  shared_->stopping.store(true);
  if (shared_->listen_fd >= 0) shutdown(shared_->listen_fd, SHUT_RDWR);
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  if (shared_->listen_fd >= 0) close(shared_->listen_fd);
  shared_->listen_fd = -1;
}

Status PolicyProxy::Start() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 256) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return MakeError(ErrorKind::kEngine, "cannot start the pages' proxy", why);
  }
  shared_->listen_fd = fd;
  shared_->port = ntohs(address.sin_port);
  shared_->acceptor = std::thread([shared = shared_.get()] { shared->Accept(); });
  return Ok{};
}

std::string PolicyProxy::UriFor(int view) const {
  return "socks5://view-" + std::to_string(view) + ":" + shared_->secret +
         "@127.0.0.1:" + std::to_string(shared_->port);
}

const HostPolicy& PolicyProxy::policy() const { return shared_->policy; }

std::optional<std::string> PolicyProxy::RefusalFor(int view, Clock::time_point since) const {
  std::lock_guard lock(shared_->mutex);
  for (auto it = shared_->refusals.rbegin(); it != shared_->refusals.rend(); ++it) {
    if (it->when < since) break;
    if (it->view == view) return it->reason;
  }
  return std::nullopt;
}

long PolicyProxy::refused() const { return shared_->refused.load(); }

}  // namespace tolvane::cli

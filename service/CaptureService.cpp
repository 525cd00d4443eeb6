#include "service/CaptureService.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"
#include "host/BackgroundWriter.h"
#include "host/CaptureSetup.h"
#include "host/CommandLine.h"
#include "host/StopSignals.h"
#include "host/ViewPool.h"
#include "service/ClientConnections.h"
#include "service/JsonRequest.h"
#include "service/PolicyProxy.h"
#include "service/ServiceMetrics.h"
#include "web_view/AddressText.h"
#include "web_view/Sandbox.h"
#include "web_view/ViewSignals.h"
#include "web_view/WebView.h"

namespace tolvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a view gets to show its first, empty page at start.
constexpr std::chrono::milliseconds kWarmUpLimit{10000};
// How many characters of an address a log line keeps.
constexpr std::size_t kLoggedAddress = 200;

struct ListenAddress {
  std::string host;
  int port = 0;
};

Result<ListenAddress> SplitListenAddress(const std::string& listen) {
  const std::size_t colon = listen.rfind(':');
  auto usage = [&listen] {
    return MakeError(ErrorKind::kInvalidArgument,
                     "--serve takes HOST:PORT with HOST an IP address, e.g. 127.0.0.1:8080 or "
                     "[::1]:8080, not '" +
                         listen + "'");
  };
  if (colon == std::string::npos || colon == 0) return usage();
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return usage();
  }
  const std::string port_text = listen.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos) {
    return usage();
  }
  const int port = std::stoi(port_text);
  if (port > 65535) return usage();
  GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
  if (!address) return usage();
  return ListenAddress{host, port};
}

// The HTTP status for a capture that failed this way.
int StatusFor(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kInvalidArgument:
      return SOUP_STATUS_BAD_REQUEST;
    case ErrorKind::kTimeout:
      return SOUP_STATUS_GATEWAY_TIMEOUT;
    case ErrorKind::kNoBody:
    case ErrorKind::kNoElement:
    case ErrorKind::kPageTooLarge:
    case ErrorKind::kScript:
      return SOUP_STATUS_UNPROCESSABLE_ENTITY;
    case ErrorKind::kRefused:
      return SOUP_STATUS_FORBIDDEN;
    case ErrorKind::kCancelled:
    case ErrorKind::kBusy:
      return SOUP_STATUS_SERVICE_UNAVAILABLE;
    case ErrorKind::kLoadFailed:
    case ErrorKind::kEngine:
      return SOUP_STATUS_BAD_GATEWAY;
    case ErrorKind::kEncode:
    case ErrorKind::kWrite:
    case ErrorKind::kOutOfMemory:
      return SOUP_STATUS_INTERNAL_SERVER_ERROR;
  }
  return SOUP_STATUS_INTERNAL_SERVER_ERROR;
}

// The client's address, for the log.
std::string RemoteOf(SoupServerMessage* message) {
  const char* remote = soup_server_message_get_remote_host(message);
  return remote ? remote : "-";
}

std::string ForLog(const std::string& address) {
  std::string text;
  for (const char c : address.substr(0, kLoggedAddress)) {
    text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return address.size() > kLoggedAddress ? text + "..." : text;
}

using Encoded = Result<std::vector<unsigned char>>;

// Encodes a request's picture on a thread of its own and hands the bytes
// over on the main loop, which meanwhile goes on serving the other views:
// the request is answered while its capture still gives the view its size
// back and leaves the page.
class Encoder {
 public:
  Encoder(const ServiceJob& job, std::function<void(Encoded)> deliver)
      : job_(job), deliver_(std::move(deliver)) {}
  ~Encoder() {
    if (worker_.joinable()) worker_.join();
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Start(PageBitmap picture) {
    picture_ = std::move(picture);
    worker_ = std::thread([this] {
      encoded_.emplace(EncodePicture(*picture_, EncodingFor(*job_.options, job_.format)));
      g_idle_add_full(G_PRIORITY_DEFAULT, &Encoder::Deliver, this, nullptr);
    });
  }
  bool started() const { return picture_.has_value() || delivered_; }
  bool delivered() const { return delivered_; }

 private:
  static gboolean Deliver(gpointer data) {
    auto* self = static_cast<Encoder*>(data);
    self->worker_.join();
    self->picture_.reset();
    self->delivered_ = true;
    self->deliver_(std::move(*self->encoded_));
    return G_SOURCE_REMOVE;
  }

  const ServiceJob& job_;
  std::function<void(Encoded)> deliver_;
  std::optional<PageBitmap> picture_;
  std::optional<Encoded> encoded_;
  bool delivered_ = false;
  std::thread worker_;
};

// The environment variables that carry a service's listening socket, and the
// time it started, into the program started again in its place.
constexpr const char* kInheritedSocketVariable = "TOLVANE_SERVICE_SOCKET";
constexpr const char* kStartedVariable = "TOLVANE_SERVICE_STARTED";
// How many times the service has started again so, for its metrics.
constexpr const char* kRestartsVariable = "TOLVANE_SERVICE_RESTARTS";
// A service that started again less than this long ago ends instead of
// starting again: the fault is not a passing one.
constexpr long kRestartSpacingSeconds = 10;

// The listening socket of the service running in this process, or -1.
int g_listening_fd = -1;

long BootSeconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long>(now.tv_sec);
}

// Answers written to the network but not yet taken by their clients count
// against a budget of this much for each view (and 256 MB at least); while
// it is spent no new capture starts (requests wait in the queue), so
// clients that do not read cannot pile pictures up.
constexpr std::size_t kUnsentAnswerBudgetPerView = 128u << 20;
constexpr std::size_t kUnsentAnswerBudgetFloor = 256u << 20;
// A picture this large (its pixels, 4 megapixels) leaves its page process
// holding several times as much (a 2000 x 3000 canvas page: 500 MB, larger
// pages 1.9 GB); the process is ended after it, so that the view's next
// capture starts in a fresh one instead of keeping that for good.
constexpr std::size_t kLargePictureBytes = 16u << 20;
// Allocations from this size up are mapped on their own and given back to
// the system when freed: pictures, their encoded bytes and the answers'
// copies otherwise stay in the allocator's heaps once freed, and the
// service's memory only grows.
constexpr int kOwnMappingFrom = 1 << 20;
// Connections the pages' proxy carries at once for each view (a page opens
// a few to each host it loads from); each takes two descriptors here.
constexpr int kProxyConnectionsPerView = 64;

// A POST body larger than this is refused (413) before it is read: the
// HTML of a page to render, with room to spare.
constexpr std::size_t kLargestBody = 16u << 20;
// A request id taken from the client's X-Request-Id is at most this long.
constexpr std::size_t kLongestRequestId = 128;

// The engine's own pages, which show the machine's engine, display and GPU
// (webkit://gpu) or a page's source: never captured for a client.
bool IsInternalPage(const std::string& uri) {
  GUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
  const char* raw = parsed ? g_uri_get_scheme(parsed.get()) : nullptr;
  if (raw == nullptr) return false;
  GCharPtr scheme(g_ascii_strdown(raw, -1));
  const std::string name = scheme.get();
  if (name == "about") return g_ascii_strcasecmp(uri.c_str(), "about:blank") != 0;
  return name == "webkit" || name == "webkit-pdfjs-viewer" || name == "view-source" ||
         name == "resource" || name == "inspector";
}

// The host and port an address connects to, for the schemes that reach the
// network; nothing for the others (data:, about:blank, a malformed address,
// which the capture reports).
struct NetworkTarget {
  std::string host;
  int port = 0;
};
std::optional<NetworkTarget> TargetOf(const std::string& uri) {
  GUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr) return std::nullopt;
  GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(parsed.get()), -1));
  const std::string name = scheme.get();
  const bool secure = name == "https" || name == "wss";
  if (!secure && name != "http" && name != "ws") return std::nullopt;
  const int port = g_uri_get_port(parsed.get());
  return NetworkTarget{NormalHost(g_uri_get_host(parsed.get())),
                       port > 0 ? port : (secure ? 443 : 80)};
}

// An id for a request that brings none: 16 hex digits.
std::string NewRequestId() {
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", g_random_int(), g_random_int());
  return text;
}

// The client's own id, when it is one a log line can hold.
std::optional<std::string> GivenRequestId(SoupServerMessage* message) {
  const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                                   "X-Request-Id");
  if (given == nullptr) return std::nullopt;
  const std::string id = given;
  if (id.empty() || id.size() > kLongestRequestId) return std::nullopt;
  for (const char c : id) {
    if (!g_ascii_isalnum(c) && std::strchr("-_.:/+=@", c) == nullptr) return std::nullopt;
  }
  return id;
}

// Now, as ISO 8601 in UTC to the millisecond.
std::string TimeNow() {
  GDateTime* now = g_date_time_new_now_utc();
  GCharPtr text(g_date_time_format(now, "%Y-%m-%dT%H:%M:%S"));
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03dZ", g_date_time_get_microsecond(now) / 1000);
  g_date_time_unref(now);
  return std::string(text.get()) + millis;
}

// The number each view signs in to the proxy with. A view that replaces
// another (ViewPool renews one after a login) gets a new number, and may
// take the address of the one it replaced, whose entry it then overwrites.
using ViewNumbers = std::map<const WebView*, int>;

class Service {
 public:
  Service(const ServiceSettings& settings, ViewPool& pool, const PolicyProxy& proxy,
          const ViewNumbers& views)
      : settings_(settings), pool_(pool), proxy_(proxy), views_(views) {}
  ~Service() {
    g_cancellable_cancel(checks_.get());
    g_listening_fd = -1;
    connections_.reset();
    if (server_) soup_server_disconnect(server_.get());
  }

  Status Listen();
  // Starts the captures that wait while views are free.
  void Pump();
  // Stops listening; what is in hand is finished.
  void Stop();
  bool Finished() const {
    return stopping_ && queue_.empty() && pool_.idle() && unfinished_.empty() && checking_ == 0;
  }

 private:
  // One request and what its log line says of it.
  struct Exchange {
    SoupServerMessage* message = nullptr;
    Clock::time_point arrived;
    std::string id;
    std::string method;
    std::string path;
    std::string remote;
    std::string what = "-";  // the address asked for, fit for the log
    bool json = false;       // errors answered as JSON
    bool took_view = false;  // its capture ran: its time goes into the histogram
  };
  struct Request {
    GObjectPtr<SoupServerMessage> message;
    Exchange exchange;
    ServiceJob job;
    bool head = false;        // answered once checked, without a capture
    WebView* view = nullptr;  // while it is being captured
  };

  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self);
  static void EarlyHandle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                          gpointer self);
  static void MessageDone(SoupServerMessage* message, gpointer self);
  Exchange Begin(SoupServerMessage* message, const char* path) const;
  void HandleCapture(Exchange exchange);
  // Resolves the page's host, when it has one, and refuses the request when
  // the host policy allows none of its addresses; then queues it.
  void CheckTarget(const std::shared_ptr<Request>& request);
  static void Resolved(GObject* resolver, GAsyncResult* result, gpointer data);
  void Admit(const std::shared_ptr<Request>& request);
  // The client of `request` has gone: its place in the queue, or its
  // capture, ends now.
  void Depart(const std::shared_ptr<Request>& request);
  void Capture(WebView& view, Request& request);
  // The error a failed capture answers with: a load that failed because
  // the proxy refused a connection of its view is the host policy's 403.
  Error Explain(const Error& error, WebView& view, Clock::time_point since) const;
  // Answers the request with its picture or why there is none.
  void Reply(Request& request, Result<std::vector<unsigned char>> encoded);
  void Answer(const Exchange& exchange, int status, const std::string& type,
              const unsigned char* data, std::size_t size);
  // The reason as one line of text, or as a JSON error for a JSON request.
  void AnswerError(const Exchange& exchange, int status, const std::string& text);
  void AnswerText(const Exchange& exchange, int status, const std::string& text);
  // The log line and the counters of an answered request.
  void Finish(const Exchange& exchange, int status, std::size_t bytes,
              const std::string& note = {});
  ServiceGauges Gauges() const;
  int RetryAfterSeconds() const;

  const ServiceSettings& settings_;
  ViewPool& pool_;
  const PolicyProxy& proxy_;
  const ViewNumbers& views_;
  GObjectPtr<SoupServer> server_;
  std::unique_ptr<ClientConnections> connections_;
  std::deque<std::shared_ptr<Request>> queue_;
  // Messages whose answer is not yet written out, nor their client gone,
  // with the bytes of their answer once it is on its way.
  std::map<SoupServerMessage*, std::size_t> unfinished_;
  std::size_t unsent_bytes_ = 0;
  bool stopping_ = false;
  double average_seconds_ = 1.0;  // of the captures answered so far
  GObjectPtr<GCancellable> checks_{g_cancellable_new()};
  int checking_ = 0;  // requests whose host is being resolved
  ServiceMetrics metrics_;
  Clock::time_point started_ = Clock::now();
};

Status Service::Listen() {
  const ListenAddress where = TOLVANE_TRY(SplitListenAddress(settings_.listen));
  server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", kProgram, nullptr)));
  soup_server_add_early_handler(server_.get(), nullptr, &Service::EarlyHandle, this, nullptr);
  soup_server_add_handler(server_.get(), nullptr, &Service::Handle, this, nullptr);
  GObjectPtr<GSocketAddress> address(
      g_inet_socket_address_new_from_string(where.host.c_str(), static_cast<guint>(where.port)));
  ConnectionLimits limits;
  limits.max_open = DefaultMaxConnections(settings_.jobs);
  connections_ = std::make_unique<ClientConnections>(server_.get(), limits);
  // Started again in the same process (RestartServiceInPlace): the socket
  // that the service before listened on, with the connections waiting on it.
  int inherited = -1;
  if (const char* text = g_getenv(kInheritedSocketVariable)) {
    inherited = std::atoi(text);
    if (inherited < 3 || fcntl(inherited, F_GETFD) == -1) inherited = -1;
  }
  auto listening = connections_->Listen(address.get(), inherited);
  if (!listening.ok()) {
    return MakeError(ErrorKind::kInvalidArgument, "cannot listen on " + settings_.listen,
                     listening.error().detail);
  }
  // The pages may not reach the service itself, on whichever address.
  GUriPtr uri(g_uri_parse(listening.value().c_str(), G_URI_FLAGS_NONE, nullptr));
  if (uri) settings_.policy.set_own_port(g_uri_get_port(uri.get()));
  std::fprintf(stderr, "%s: listening on %s\n", kProgram, listening.value().c_str());
  g_listening_fd = connections_->listening_fd();
  return Ok{};
}

void Service::Stop() {
  // The server keeps its socket until the requests in hand are answered
  // (closing it would close their connections too); meanwhile new requests
  // and health checks get 503, so a load balancer sends them elsewhere.
  if (std::exchange(stopping_, true)) {
    // Told twice: the captures in hand end now, with 503.
    pool_.CancelAll();
  }
}

Service::Exchange Service::Begin(SoupServerMessage* message, const char* path) const {
  Exchange exchange;
  exchange.message = message;
  exchange.arrived = Clock::now();
  exchange.id = GivenRequestId(message).value_or(NewRequestId());
  exchange.method = soup_server_message_get_method(message);
  exchange.path = path;
  exchange.remote = RemoteOf(message);
  return exchange;
}

void Service::EarlyHandle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                          gpointer data) {
  // Before a body is read: one that is too large, or of no announced
  // length, is refused without reading it.
  auto* self = static_cast<Service*>(data);
  if (std::strcmp(soup_server_message_get_method(message), "POST") != 0) return;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const bool chunked = soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH;
  const goffset length = soup_message_headers_get_content_length(headers);
  if (!chunked && length <= static_cast<goffset>(kLargestBody)) return;
  Exchange exchange = self->Begin(message, path);
  exchange.json = true;
  const int status = chunked ? SOUP_STATUS_LENGTH_REQUIRED : SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
  self->AnswerError(exchange, status,
                    chunked
                        ? "a POST body needs a Content-Length"
                        : "the body is larger than " + std::to_string(kLargestBody >> 20) + " MB");
}

void Service::Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
  auto* self = static_cast<Service*>(data);
  self->connections_->RequestRead(message);
  self->unfinished_.emplace(message, 0);
  g_signal_connect(message, "finished", G_CALLBACK(&Service::MessageDone), self);
  g_signal_connect(message, "disconnected", G_CALLBACK(&Service::MessageDone), self);
  Exchange exchange = self->Begin(message, path);
  const std::string& method = exchange.method;
  const std::string& where = exchange.path;
  const bool known = where == "/capture" || where == "/healthz" || where == "/metrics";
  const char* allowed = where == "/capture" ? "GET, HEAD, POST, OPTIONS" : "GET, HEAD, OPTIONS";
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  exchange.json = method == "POST";
  // The health check stays open, for load balancers; the rest takes the
  // token.
  const std::optional<AccessToken>& token = self->settings_.token;
  if (known && where != "/healthz" && token &&
      !token->Accepts(soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                                   "Authorization"))) {
    soup_message_headers_replace(response, "WWW-Authenticate", "Bearer realm=\"tolvane-capture\"");
    return self->AnswerError(exchange, SOUP_STATUS_UNAUTHORIZED,
                             "this service takes 'Authorization: Bearer TOKEN'");
  }
  if (!known) {
    return self->AnswerError(exchange, SOUP_STATUS_NOT_FOUND,
                             "not found: /capture?url=URL, POST /capture, /healthz or /metrics");
  }
  if (method == "OPTIONS") {
    soup_message_headers_replace(response, "Allow", allowed);
    return self->Answer(exchange, SOUP_STATUS_NO_CONTENT, "text/plain", nullptr, 0);
  }
  if (method != "GET" && method != "HEAD" && !(method == "POST" && where == "/capture")) {
    soup_message_headers_replace(response, "Allow", allowed);
    return self->AnswerError(exchange, SOUP_STATUS_METHOD_NOT_ALLOWED,
                             std::string("answered here: ") + allowed);
  }
  if (where == "/healthz") {
    // Busy while every view is held: a balancer then sends new work to
    // another instance instead of into this one's queue.
    const bool busy = self->pool_.free() == 0;
    const int status = self->stopping_ || busy ? SOUP_STATUS_SERVICE_UNAVAILABLE : SOUP_STATUS_OK;
    // What is in hand, so a caller (a test, a balancer) can see the queue.
    const std::string load = std::to_string(self->pool_.size() - self->pool_.free()) +
                             " capturing, " + std::to_string(self->queue_.size()) + " waiting";
    return self->AnswerText(exchange, status,
                            (self->stopping_ ? "stopping: "
                             : busy          ? "busy: "
                                             : "ok: ") +
                                load);
  }
  if (where == "/metrics") {
    const std::string text = self->metrics_.Text(self->Gauges());
    return self->Answer(exchange, SOUP_STATUS_OK, ServiceMetrics::kContentType,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  self->HandleCapture(std::move(exchange));
}

void Service::MessageDone(SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<Service*>(data);
  const auto found = self->unfinished_.find(message);
  if (found == self->unfinished_.end()) return;
  self->unsent_bytes_ -= found->second;
  self->unfinished_.erase(found);
}

void Service::Depart(const std::shared_ptr<Request>& request) {
  SoupServerMessage* message = request->message.get();
  const auto found = unfinished_.find(message);
  if (found == unfinished_.end()) return;
  unsent_bytes_ -= found->second;
  unfinished_.erase(found);
  // libsoup looks at the connection again only once the message goes on:
  // with the connection closed under it, it then lets both go.
  connections_->Close(message);
  soup_server_message_set_status(message, 499, "Client Gone");
  soup_server_message_unpause(message);
  const auto queued = std::find(queue_.begin(), queue_.end(), request);
  if (queued != queue_.end()) {
    queue_.erase(queued);
    Finish(request->exchange, 499, 0, "client gone");
  } else if (request->view != nullptr) {
    // The capture ends at its next wait; its reply finds the client gone.
    request->view->cancel_token().Cancel();
  }
}

void Service::HandleCapture(Exchange exchange) {
  SoupServerMessage* message = exchange.message;
  QueryPairs pairs;
  std::shared_ptr<const std::string> html;
  if (exchange.method == "POST") {
    const char* type = soup_message_headers_get_content_type(
        soup_server_message_get_request_headers(message), nullptr);
    if (type == nullptr || g_ascii_strcasecmp(type, "application/json") != 0) {
      return AnswerError(exchange, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE,
                         "POST /capture takes a JSON object (Content-Type: application/json)");
    }
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GBytesPtr bytes(soup_message_body_flatten(body));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto read = ReadJsonCapture(std::string(data != nullptr ? data : "", size));
    if (!read.ok()) return AnswerError(exchange, StatusFor(read.error()), read.error().Describe());
    pairs = std::move(read.value().pairs);
    if (read.value().html) html = std::make_shared<const std::string>(*read.value().html);
  } else {
    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
    pairs = ParseQuery(query ? query : "");
  }
  auto job = settings_.read_job(pairs, html);
  if (!job.ok()) return AnswerError(exchange, StatusFor(job.error()), job.error().Describe());
  const std::string url = job.value().url;
  exchange.what = html ? "(" + std::to_string(html->size()) + " bytes of HTML at " +
                             ForLog(AddressForMessage(url)) + ")"
                       : ForLog(AddressForMessage(url));
  if (!settings_.allow_file_urls && IsFileAddress(url)) {
    return AnswerError(exchange, SOUP_STATUS_FORBIDDEN,
                       "file addresses are not served (the service was started without "
                       "--allow-file-urls)");
  }
  if (IsInternalPage(AddressToUri(TrimAddress(url)))) {
    return AnswerError(exchange, SOUP_STATUS_FORBIDDEN,
                       "the web engine's own pages (webkit:, about:, view-source:) are not "
                       "served");
  }
  if (stopping_) {
    return AnswerError(exchange, SOUP_STATUS_SERVICE_UNAVAILABLE, "the service is stopping");
  }
  if (pool_.free() == 0 && static_cast<int>(queue_.size()) >= settings_.queue) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After",
                                 std::to_string(RetryAfterSeconds()).c_str());
    return AnswerError(exchange, SOUP_STATUS_SERVICE_UNAVAILABLE,
                       "busy: " + std::to_string(settings_.jobs) + " captures running and " +
                           std::to_string(queue_.size()) + " waiting");
  }
  soup_server_message_pause(message);
  auto request = std::make_shared<Request>();
  request->message = GObjectPtr<SoupServerMessage>::Ref(message);
  request->head = exchange.method == "HEAD";
  request->exchange = std::move(exchange);
  request->job = std::move(job).value();
  connections_->WatchDeparture(message, [this, weak = std::weak_ptr<Request>(request)] {
    if (auto gone = weak.lock()) Depart(gone);
  });
  CheckTarget(request);
}

// What a host look-up carries to its answer.
struct Lookup {
  Service* service;
  std::shared_ptr<void> request;  // the Request, kept while the look-up runs
  std::string host;
  int port;
};

void Service::CheckTarget(const std::shared_ptr<Request>& request) {
  // HTML from the request is not fetched from its base address: only what
  // it loads is, through the proxy.
  const auto target = request->job.options->html
                          ? std::nullopt
                          : TargetOf(AddressToUri(TrimAddress(request->job.url)));
  if (!target) return Admit(request);
  const HostPolicy& policy = settings_.policy;
  std::optional<std::string> refusal = policy.NameRefusal(target->host);
  if (!refusal) {
    if (const auto literal = IpAddress::Parse(target->host)) {
      refusal = policy.Refusal(target->host, *literal, target->port);
    } else {
      // The proxy resolves the name again when the page connects, and holds
      // the address it connects to against the policy: this look-up only
      // answers early, without a view, what that would refuse.
      ++checking_;
      GResolver* resolver = g_resolver_get_default();
      auto* lookup = new Lookup{this, request, target->host, target->port};
      g_resolver_lookup_by_name_async(resolver, target->host.c_str(), checks_.get(),
                                      &Service::Resolved, lookup);
      g_object_unref(resolver);
      return;
    }
  }
  if (refusal) {
    soup_server_message_unpause(request->message.get());
    return AnswerError(request->exchange, SOUP_STATUS_FORBIDDEN,
                       "refused by the service's host policy: " + *refusal);
  }
  Admit(request);
}

void Service::Resolved(GObject* resolver, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  GError* raw = nullptr;
  GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &raw);
  GErrorPtr error(raw);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the service ended
  Service* self = lookup->service;
  --self->checking_;
  auto request = std::static_pointer_cast<Request>(lookup->request);
  std::optional<std::string> refusal;
  bool allowed = false;
  for (GList* item = addresses; item != nullptr; item = item->next) {
    GCharPtr text(g_inet_address_to_string(G_INET_ADDRESS(item->data)));
    const auto address = IpAddress::Parse(text.get());
    if (!address) continue;
    auto reason = self->settings_.policy.Refusal(lookup->host, *address, lookup->port);
    if (!reason) allowed = true;
    if (reason && !refusal) refusal = reason;
  }
  g_resolver_free_addresses(addresses);
  if (self->unfinished_.count(request->message.get()) == 0) {
    // The client left while the name was looked up.
    return self->Finish(request->exchange, 499, 0, "client gone");
  }
  if (!allowed && refusal) {
    soup_server_message_unpause(request->message.get());
    return self->AnswerError(request->exchange, SOUP_STATUS_FORBIDDEN,
                             "refused by the service's host policy: " + *refusal);
  }
  // A name that does not resolve is the page's load failure, as without
  // the policy.
  self->Admit(request);
}

void Service::Admit(const std::shared_ptr<Request>& request) {
  if (request->head) {
    // HEAD: what a GET would answer to, once its checks pass, without
    // capturing anything.
    soup_server_message_unpause(request->message.get());
    return Answer(request->exchange, SOUP_STATUS_OK, request->job.content_type, nullptr, 0);
  }
  queue_.push_back(request);
  Pump();
}

void Service::Pump() {
  const std::size_t budget =
      std::max(kUnsentAnswerBudgetFloor,
               kUnsentAnswerBudgetPerView * static_cast<std::size_t>(settings_.jobs));
  while (pool_.free() > 0 && !queue_.empty() && unsent_bytes_ < budget) {
    std::shared_ptr<Request> request = std::move(queue_.front());
    queue_.pop_front();
    pool_.Run([this, request](WebView& view) { Capture(view, *request); });
  }
}

Error Service::Explain(const Error& error, WebView& view, Clock::time_point since) const {
  if (error.kind != ErrorKind::kLoadFailed) return error;
  const auto known = views_.find(&view);
  if (known == views_.end()) return error;
  if (auto refusal = proxy_.RefusalFor(known->second, since)) {
    return MakeError(ErrorKind::kRefused, "refused by the service's host policy: " + *refusal);
  }
  return error;
}

void Service::Capture(WebView& view, Request& request) {
  if (unfinished_.count(request.message.get()) == 0) {
    // The client went away while the request waited.
    Finish(request.exchange, 499, 0, "client gone");
    return;
  }
  const ServiceJob& job = request.job;
  request.view = &view;
  request.exchange.took_view = true;
  const auto started = PolicyProxy::Clock::now();
  // Navigate empties the view's website data before the load, so nothing
  // of an earlier request can answer or be read.
  if (job.set_up) job.set_up(view);
  Encoder encoder(job, [this, &request](Encoded encoded) { Reply(request, std::move(encoded)); });
  // The capture's steps, so that the picture is encoded (and answered) while
  // the view gives its size back and leaves the page.
  std::size_t picture_bytes = 0;
  const Status captured = [&]() -> Status {
    PageCapture capture(view, job.capture);
    TOLVANE_TRY(capture.Enlarge(job.url));
    PageBitmap picture = TOLVANE_TRY(capture.Draw());
    picture_bytes = static_cast<std::size_t>(picture.stride()) * picture.height();
    encoder.Start(std::move(picture));
    capture.Restore();
    return Ok{};
  }();
  if (job.tear_down) job.tear_down(view);
  if (picture_bytes >= kLargePictureBytes) view.AbandonPage();
  if (!encoder.started()) {
    Reply(request, Explain(captured.error(), view, started));
  } else {
    WaitUntil([&encoder] { return encoder.delivered(); }, std::chrono::hours(24));
  }
  // The view goes back off the page, which it left while the answer went
  // out, and without its website data: a view waiting for the next request
  // runs nothing meanwhile, and that request starts its load at once.
  (void)view.ForgetPage();
  request.view = nullptr;
}

void Service::Reply(Request& request, Encoded encoded) {
  SoupServerMessage* message = request.message.get();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - request.exchange.arrived).count();
  average_seconds_ = 0.8 * average_seconds_ + 0.2 * seconds;
  if (unfinished_.count(message) == 0) {
    Finish(request.exchange, 499, 0, "client gone");
    return;
  }
  soup_server_message_unpause(message);
  if (encoded.ok()) {
    const std::size_t size = encoded.value().size();
    Answer(request.exchange, SOUP_STATUS_OK, request.job.content_type, encoded.value().data(),
           size);
    unfinished_[message] = size;
    unsent_bytes_ += size;
  } else {
    AnswerError(request.exchange, StatusFor(encoded.error()), encoded.error().Describe());
  }
}

void Service::Answer(const Exchange& exchange, int status, const std::string& type,
                     const unsigned char* data, std::size_t size) {
  SoupServerMessage* message = exchange.message;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // One request a connection (service/ClientConnections.h).
  soup_message_headers_replace(headers, "Connection", "close");
  soup_message_headers_replace(headers, "X-Request-Id", exchange.id.c_str());
  connections_->Answering(message);
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  if (size > 0 || status != SOUP_STATUS_NO_CONTENT) {
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY,
                                     reinterpret_cast<const char*>(data), size);
  }
  Finish(exchange, status, exchange.method == "HEAD" ? 0 : size);
}

void Service::AnswerError(const Exchange& exchange, int status, const std::string& text) {
  if (!exchange.json) return AnswerText(exchange, status, text);
  const std::string json = JsonError(text, status);
  Answer(exchange, status, "application/json", reinterpret_cast<const unsigned char*>(json.data()),
         json.size());
}

void Service::AnswerText(const Exchange& exchange, int status, const std::string& text) {
  const std::string line = text + "\n";
  Answer(exchange, status, "text/plain; charset=utf-8",
         reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

void Service::Finish(const Exchange& exchange, int status, std::size_t bytes,
                     const std::string& note) {
  const double seconds = std::chrono::duration<double>(Clock::now() - exchange.arrived).count();
  // A HEAD request captures nothing, and counts as no capture.
  if (exchange.path == "/capture" && exchange.method != "HEAD") {
    metrics_.CountCapture(status, seconds, exchange.took_view);
  }
  metrics_.CountBytesSent(bytes);
  std::fprintf(stderr, "%s: %s %s %s %s %s %d %zu bytes %lld ms %s%s\n", kProgram,
               TimeNow().c_str(), exchange.id.c_str(), exchange.remote.c_str(),
               exchange.method.c_str(), ForLog(exchange.path).c_str(), status, bytes,
               static_cast<long long>(seconds * 1000), exchange.what.c_str(),
               note.empty() ? "" : (" (" + note + ")").c_str());
  std::fflush(stderr);
}

ServiceGauges Service::Gauges() const {
  ServiceGauges gauges;
  gauges.queue = static_cast<int>(queue_.size());
  gauges.views_idle = pool_.free();
  gauges.views_busy = pool_.size() - pool_.free();
  gauges.page_processes_ended = ViewSignals::ProcessesEnded();
  if (const char* restarts = g_getenv(kRestartsVariable))
    gauges.service_restarts = std::atol(restarts);
  gauges.refused_connections = proxy_.refused();
  gauges.uptime_seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  return gauges;
}

int Service::RetryAfterSeconds() const {
  const double waits = (static_cast<double>(queue_.size()) + 1) / std::max(settings_.jobs, 1);
  return std::max(1, static_cast<int>(waits * average_seconds_ + 0.999));
}

// Each view shows an empty page once, so its page process runs before the
// first request comes.
void WarmUp(ViewPool& pool) {
  for (int i = 0; i < pool.size(); ++i) {
    pool.Run([](WebView& view) {
      if (!view.Navigate("about:blank").ok()) return;
      WaitUntil(
          [&view] {
            return view.load().ready_state() == ReadyState::kComplete || view.load().error();
          },
          kWarmUpLimit, &view.cancel_token());
    });
  }
  pool.RunUntil([&pool] { return pool.idle(); });
}

}  // namespace

bool ServiceCanRestartInPlace() {
  if (g_listening_fd < 0) return false;
  const char* started = g_getenv(kStartedVariable);
  return started == nullptr || BootSeconds() - std::atol(started) >= kRestartSpacingSeconds;
}

void RestartServiceInPlace(char** arguments, int error_fd) {
  if (!ServiceCanRestartInPlace()) return;
  // Kept across exec: the socket, and the user's standard error in place of
  // the /dev/null the engine's output went to.
  if (fcntl(g_listening_fd, F_SETFD, 0) == -1) return;
  dup2(error_fd, STDERR_FILENO);
  char** environment = g_get_environ();
  environment = g_environ_setenv(environment, kInheritedSocketVariable,
                                 std::to_string(g_listening_fd).c_str(), TRUE);
  environment =
      g_environ_setenv(environment, kStartedVariable, std::to_string(BootSeconds()).c_str(), TRUE);
  const char* restarts = g_getenv(kRestartsVariable);
  environment = g_environ_setenv(
      environment, kRestartsVariable,
      std::to_string((restarts != nullptr ? std::atol(restarts) : 0) + 1).c_str(), TRUE);
  execve("/proc/self/exe", arguments, environment);
  g_strfreev(environment);
}

Result<ServiceSettings> ServiceSettingsFor(const Options& options) {
  ServiceSettings settings;
  settings.read_job = [&options](const QueryPairs& query, std::shared_ptr<const std::string> html) {
    return ServiceJobFromQuery(query, options, std::move(html));
  };
  settings.set_up = [&options](WebView& view) { SetUpView(view, options.page); };
  settings.engine = EngineOptionsFor(options);
  settings.listen = options.serve;
  settings.jobs = options.jobs;
  settings.queue = options.queue;
  settings.allow_file_urls = options.allow_file_urls;
  settings.allow_unsandboxed = options.allow_unsandboxed;
  settings.allow_root = options.allow_root;
  const ListenAddress where = TOLVANE_TRY(SplitListenAddress(options.serve));
  if (!options.token_file.empty()) {
    settings.token = TOLVANE_TRY(AccessToken::FromFile(options.token_file));
  }
  const auto host = IpAddress::Parse(where.host);
  const bool loopback = host && (host->v6 ? *host == *IpAddress::Parse("::1")
                                          : IpNetwork::Parse("127.0.0.0/8")->Contains(*host));
  if (!loopback && !settings.token && !options.allow_anonymous) {
    return MakeError(ErrorKind::kInvalidArgument,
                     "--serve " + options.serve +
                         " listens beyond this machine: give --token-file FILE, so that only "
                         "clients with the token are answered, or --allow-anonymous to answer "
                         "any client that reaches the port");
  }
  settings.policy =
      TOLVANE_TRY(HostPolicy::Make(options.allow_hosts, options.deny_hosts, options.allow_private));
  return settings;
}

Status CheckServeOptions(const Options& options) {
  if (options.serve.empty()) {
    if (options.allow_file_urls || options.allow_unsandboxed || options.allow_root ||
        !options.token_file.empty() || options.allow_anonymous || !options.allow_hosts.empty() ||
        !options.deny_hosts.empty() || options.allow_private) {
      return MakeError(ErrorKind::kInvalidArgument,
                       "--allow-file-urls, --allow-unsandboxed, --allow-root, --token-file, "
                       "--allow-anonymous, --allow-host, --deny-host and --allow-private go "
                       "with --serve");
    }
    return Ok{};
  }
  if (const std::string given = PerRequestOptionsGiven(options); !given.empty()) {
    return MakeError(ErrorKind::kInvalidArgument, given);
  }
  TOLVANE_TRY(ServiceSettingsFor(options));
  return Ok{};
}

int RunCaptureService(const ServiceSettings& settings) {
  // As root, the engine's sandbox keeps nearly all of root's capabilities
  // in the page process, which runs what any page sends; a service started
  // as root is most often a mistake of its unit or container.
  if (geteuid() == 0 && !settings.allow_root) {
    std::fprintf(stderr,
                 "%s: the service does not run as root, where the web engine's page processes "
                 "would keep root's privileges: run it as an unprivileged user (--allow-root "
                 "starts it anyway)\n",
                 kProgram);
    return 1;
  }
  if (!settings.allow_unsandboxed && !SandboxAvailable()) {
    std::fprintf(stderr,
                 "%s: the web engine's sandbox (bubblewrap) cannot run here, and the service "
                 "does not start without it (--allow-unsandboxed starts it anyway)\n",
                 kProgram);
    return 1;
  }
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  // Every connection of the views' pages goes out through the proxy, each
  // view signed in as itself.
  PolicyProxy proxy(settings.policy, kProxyConnectionsPerView * settings.jobs);
  if (Status started = proxy.Start(); !started.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, started.error().Describe().c_str());
    return 1;
  }
  ViewNumbers views;
  int next_number = 0;
  auto set_up = [&views, &next_number, &proxy, &settings](WebView& view) {
    const int number = next_number++;
    views[&view] = number;
    view.settings().UseProxy(proxy.UriFor(number));
    if (settings.set_up) settings.set_up(view);
  };
  ViewPool pool(settings.jobs, set_up, settings.engine);
  WarmUp(pool);
  // The engine can start its page processes outside the sandbox even where
  // bubblewrap runs; the first one has been looked at by now.
  if (!settings.allow_unsandboxed && PageProcessSandboxed() == false) {
    std::fprintf(stderr,
                 "%s: the web engine's page process runs outside its sandbox here, and the "
                 "service does not start so (--allow-unsandboxed starts it anyway)\n",
                 kProgram);
    return 1;
  }
  Service service(settings, pool, proxy, views);
  if (Status listening = service.Listen(); !listening.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, listening.error().Describe().c_str());
    return 1;
  }
  {
    const StopSignals signals([&service] { service.Stop(); });
    pool.RunUntil([&service] {
      service.Pump();
      return service.Finished();
    });
  }
  std::fprintf(stderr, "%s: stopped\n", kProgram);
  return 0;
}

}  // namespace tolvane::cli

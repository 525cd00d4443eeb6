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
#include "web_view/AddressText.h"
#include "web_view/Sandbox.h"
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
      encoded_.emplace(EncodePicture(*picture_, job_.format, job_.options->quality));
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

class Service {
 public:
  Service(const ServiceSettings& settings, ViewPool& pool) : settings_(settings), pool_(pool) {}
  ~Service() {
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
    return stopping_ && queue_.empty() && pool_.idle() && unfinished_.empty();
  }

 private:
  struct Request {
    GObjectPtr<SoupServerMessage> message;
    Clock::time_point arrived;
    std::string remote;
    ServiceJob job;
    WebView* view = nullptr;  // while it is being captured
  };

  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self);
  static void MessageDone(SoupServerMessage* message, gpointer self);
  void HandleCapture(SoupServerMessage* message, Clock::time_point arrived);
  // The client of `request` has gone: its place in the queue, or its
  // capture, ends now.
  void Depart(const std::shared_ptr<Request>& request);
  void Capture(WebView& view, Request& request);
  // Answers the request with its picture or why there is none.
  void Reply(Request& request, Result<std::vector<unsigned char>> encoded);
  void Answer(SoupServerMessage* message, int status, const std::string& type,
              const unsigned char* data, std::size_t size);
  void AnswerText(SoupServerMessage* message, int status, const std::string& text);
  void Log(int status, Clock::time_point arrived, const std::string& remote,
           const std::string& what) const;
  int RetryAfterSeconds() const;

  const ServiceSettings& settings_;
  ViewPool& pool_;
  GObjectPtr<SoupServer> server_;
  std::unique_ptr<ClientConnections> connections_;
  std::deque<std::shared_ptr<Request>> queue_;
  // Messages whose answer is not yet written out, nor their client gone,
  // with the bytes of their answer once it is on its way.
  std::map<SoupServerMessage*, std::size_t> unfinished_;
  std::size_t unsent_bytes_ = 0;
  bool stopping_ = false;
  double average_seconds_ = 1.0;  // of the captures answered so far
};

Status Service::Listen() {
  const ListenAddress where = TOLVANE_TRY(SplitListenAddress(settings_.listen));
  server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", kProgram, nullptr)));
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

void Service::Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
  auto* self = static_cast<Service*>(data);
  const Clock::time_point arrived = Clock::now();
  self->connections_->RequestRead(message);
  self->unfinished_.emplace(message, 0);
  g_signal_connect(message, "finished", G_CALLBACK(&Service::MessageDone), self);
  g_signal_connect(message, "disconnected", G_CALLBACK(&Service::MessageDone), self);
  const std::string method = soup_server_message_get_method(message);
  const std::string where = path;
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                 "GET, HEAD");
    self->AnswerText(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET is answered");
    self->Log(SOUP_STATUS_METHOD_NOT_ALLOWED, arrived, RemoteOf(message), method + " " + where);
  } else if (where == "/healthz") {
    // Busy while every view is held: a balancer then sends new work to
    // another instance instead of into this one's queue.
    const bool busy = self->pool_.free() == 0;
    const int status = self->stopping_ || busy ? SOUP_STATUS_SERVICE_UNAVAILABLE : SOUP_STATUS_OK;
    // What is in hand, so a caller (a test, a balancer) can see the queue.
    const std::string load = std::to_string(self->pool_.size() - self->pool_.free()) +
                             " capturing, " + std::to_string(self->queue_.size()) + " waiting";
    self->AnswerText(message, status,
                     (self->stopping_ ? "stopping: "
                      : busy          ? "busy: "
                                      : "ok: ") +
                         load);
    self->Log(status, arrived, RemoteOf(message), where);
  } else if (where == "/capture") {
    self->HandleCapture(message, arrived);
  } else {
    self->AnswerText(message, SOUP_STATUS_NOT_FOUND, "not found: GET /capture?url=URL or /healthz");
    self->Log(SOUP_STATUS_NOT_FOUND, arrived, RemoteOf(message), where);
  }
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
    Log(499, request->arrived, request->remote, ForLog(request->job.url) + " (client gone)");
  } else if (request->view != nullptr) {
    // The capture ends at its next wait; its reply finds the client gone.
    request->view->cancel_token().Cancel();
  }
}

void Service::HandleCapture(SoupServerMessage* message, Clock::time_point arrived) {
  GUri* uri = soup_server_message_get_uri(message);
  const char* query = g_uri_get_query(uri);
  auto job = settings_.read_job(ParseQuery(query ? query : ""));
  auto refuse = [&](const Error& error, const std::string& what) {
    const int status = StatusFor(error);
    AnswerText(message, status, error.Describe());
    Log(status, arrived, RemoteOf(message), what);
  };
  if (!job.ok()) return refuse(job.error(), "/capture");
  const std::string url = job.value().url;
  if (!settings_.allow_file_urls && IsFileAddress(url)) {
    return refuse(MakeError(ErrorKind::kRefused,
                            "file addresses are not served (the service was started without "
                            "--allow-file-urls)"),
                  ForLog(url));
  }
  if (stopping_) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
    return refuse(MakeError(ErrorKind::kBusy, "the service is stopping"), ForLog(url));
  }
  if (pool_.free() == 0 && static_cast<int>(queue_.size()) >= settings_.queue) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After",
                                 std::to_string(RetryAfterSeconds()).c_str());
    return refuse(MakeError(ErrorKind::kBusy, "busy: " + std::to_string(settings_.jobs) +
                                                  " captures running and " +
                                                  std::to_string(queue_.size()) + " waiting"),
                  ForLog(url));
  }
  soup_server_message_pause(message);
  auto request = std::make_shared<Request>();
  request->message = GObjectPtr<SoupServerMessage>::Ref(message);
  request->arrived = arrived;
  request->remote = RemoteOf(message);
  request->job = std::move(job).value();
  connections_->WatchDeparture(message, [this, weak = std::weak_ptr<Request>(request)] {
    if (auto gone = weak.lock()) Depart(gone);
  });
  queue_.push_back(std::move(request));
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

void Service::Capture(WebView& view, Request& request) {
  if (unfinished_.count(request.message.get()) == 0) {
    // The client went away while the request waited.
    Log(499, request.arrived, request.remote, ForLog(request.job.url) + " (client gone)");
    return;
  }
  const ServiceJob& job = request.job;
  request.view = &view;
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
    Reply(request, captured.error());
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
  const std::string what = ForLog(request.job.url);
  const double seconds = std::chrono::duration<double>(Clock::now() - request.arrived).count();
  average_seconds_ = 0.8 * average_seconds_ + 0.2 * seconds;
  if (unfinished_.count(message) == 0) {
    Log(499, request.arrived, request.remote, what + " (client gone)");
    return;
  }
  int status = SOUP_STATUS_OK;
  if (encoded.ok()) {
    const std::size_t size = encoded.value().size();
    Answer(message, status, request.job.content_type, encoded.value().data(), size);
    unfinished_[message] = size;
    unsent_bytes_ += size;
  } else {
    status = StatusFor(encoded.error());
    AnswerText(message, status, encoded.error().Describe());
  }
  soup_server_message_unpause(message);
  Log(status, request.arrived, request.remote, what);
}

void Service::Answer(SoupServerMessage* message, int status, const std::string& type,
                     const unsigned char* data, std::size_t size) {
  // One request a connection (service/ClientConnections.h).
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                               "close");
  connections_->Answering(message);
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(data), size);
}

void Service::AnswerText(SoupServerMessage* message, int status, const std::string& text) {
  const std::string line = text + "\n";
  Answer(message, status, "text/plain; charset=utf-8",
         reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

void Service::Log(int status, Clock::time_point arrived, const std::string& remote,
                  const std::string& what) const {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrived).count();
  std::fprintf(stderr, "%s: %d %lld ms %s %s\n", kProgram, status, static_cast<long long>(ms),
               remote.c_str(), what.c_str());
  std::fflush(stderr);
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
  execve("/proc/self/exe", arguments, environment);
  g_strfreev(environment);
}

ServiceSettings ServiceSettingsFor(const Options& options) {
  ServiceSettings settings;
  settings.read_job = [&options](const QueryPairs& query) {
    return ServiceJobFromQuery(query, options);
  };
  settings.set_up = [&options](WebView& view) { SetUpView(view, options.page); };
  settings.engine = EngineOptionsFor(options);
  settings.listen = options.serve;
  settings.jobs = options.jobs;
  settings.queue = options.queue;
  settings.allow_file_urls = options.allow_file_urls;
  settings.allow_unsandboxed = options.allow_unsandboxed;
  settings.allow_root = options.allow_root;
  return settings;
}

Status CheckServeOptions(const Options& options) {
  if (options.serve.empty()) {
    if (options.allow_file_urls || options.allow_unsandboxed || options.allow_root) {
      return MakeError(ErrorKind::kInvalidArgument,
                       "--allow-file-urls, --allow-unsandboxed and --allow-root go with --serve");
    }
    return Ok{};
  }
  TOLVANE_TRY(SplitListenAddress(options.serve));
  if (const std::string given = PerRequestOptionsGiven(options); !given.empty()) {
    return MakeError(ErrorKind::kInvalidArgument, given);
  }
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
  ViewPool pool(settings.jobs, settings.set_up, settings.engine);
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
  Service service(settings, pool);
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

/*
 * Accepts TCP connections itself and hands them to libsoup, keeping one record per open connection
 * so that slow, stalled or departed clients can be cut off. Incoming makes the record and starts
 * the request timer; RequestRead stops that timer, WatchDeparture then looks for the client
 * leaving, and Answering swaps this watch for a stall timer. These later calls find the record
 * through the message's remote address object. Cutting off only shuts the socket down: libsoup
 * then drops the stream, and Gone erases the record. Timers and sources run in the GLib main loop
 * and hold plain pointers to the records.
 */
#include "service/ClientConnections.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvane::cli {
namespace {

// Descriptors kept for the program itself and for each view's engine (its
// page and network processes' sockets and pipes, the display connection)
// and the connections the pages' proxy carries for it (two each, 64 a view).
constexpr int kReservedDescriptors = 128;
constexpr int kDescriptorsPerView = 64 + 2 * 64;
// Connections waiting to be accepted, for bursts of clients.
constexpr int kBacklog = 1024;

// Content-Length counts the body with its newline: 26 characters and "\n" make 27. Change both
// together.
constexpr char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Connection: close\r\n"
    "Retry-After: 1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 27\r\n"
    "\r\n"
    "busy: too many connections\n";

}  // namespace

// Shares out the descriptor limit: what the program and its views need comes off first, and
// clients get the rest. With a limit of 1024 and one view, 1024 - 128 - 192 leaves 704
// connections; with four views 128 are left. An unreadable or unlimited limit gives 1024.
int DefaultMaxConnections(int views) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const long room = static_cast<long>(limit.rlim_cur) - kReservedDescriptors -
                    static_cast<long>(kDescriptorsPerView) * std::max(views, 1);
  // The room can be negative: five views under a limit of 1024 give -64, which becomes 16.
  // Clamping as long comes before the narrowing, so the cast to int cannot overflow.
  return static_cast<int>(std::clamp(room, 16L, 4096L));
}

// State of one accepted connection, owned by connections_ and erased when its stream goes. The
// timers, the source and the signal handler all carry a raw pointer to it, so it must keep its
// address (hence the unique_ptr) and remove them all before it dies.
struct ClientConnections::Connection {
  GSocketConnection* stream = nullptr;  // libsoup's; this entry goes with it
  GSocket* socket = nullptr;
  // The address handed to libsoup with the connection: its messages give
  // this very object back, which is how a message finds its connection
  // (libsoup gives no socket for a connection it did not accept itself).
  GObjectPtr<GSocketAddress> remote;
  // 0 means that no timer is pending. A timer's callback zeroes its id before it returns
  // G_SOURCE_REMOVE, so that nobody later removes an id that is already spent.
  guint request_timer = 0;
  GSource* departure = nullptr;
  std::function<void()> departed;
  guint stall_timer = 0;
  std::chrono::milliseconds stall_limit{0};
  SoupServerMessage* answering = nullptr;  // weak: cleared when it goes
  gulong wrote_handler = 0;

  ~Connection() {
    if (request_timer != 0) g_source_remove(request_timer);
    StopDepartureWatch();
    if (stall_timer != 0) g_source_remove(stall_timer);
    // A message that went first has cleared this pointer through the weak reference, and its
    // handler went with it; only a live one needs undoing.
    if (answering != nullptr) {
      g_signal_handler_disconnect(answering, wrote_handler);
      g_object_remove_weak_pointer(G_OBJECT(answering), reinterpret_cast<gpointer*>(&answering));
    }
  }
  void StopDepartureWatch() {
    if (departure == nullptr) return;
    g_source_destroy(departure);
    g_source_unref(departure);
    departure = nullptr;
  }
  // Ends the connection from below libsoup: its next read sees the end and
  // its next write fails, and it lets the connection go.
  void Shut() { g_socket_shutdown(socket, TRUE, TRUE, nullptr); }
  // Starts the full limit afresh, so it bounds the gap between two writes and not the whole
  // answer: with a limit of 30 s, a client that takes a piece every 20 s is never cut off.
  void RestartStallTimer() {
    if (stall_timer != 0) g_source_remove(stall_timer);
    stall_timer = g_timeout_add(
        static_cast<guint>(stall_limit.count()),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Connection*>(data);
          self->stall_timer = 0;
          self->Shut();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Tells a departed client from one that sent more bytes. MSG_PEEK leaves the byte in place for
  // libsoup to read, and MSG_DONTWAIT keeps a spurious wake-up from blocking the main loop. A
  // result of 0 is the end of the client's stream.
  static gboolean OnReadable(GSocket* socket, GIOCondition, gpointer data) {
    auto* self = static_cast<Connection*>(data);
    char byte = 0;
    const ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // More bytes after the request (a pipelined one) say nothing of the
    // client leaving; only the end of its stream, or an error, does.
    if (n > 0) {
      self->StopDepartureWatch();
      return G_SOURCE_REMOVE;
    }
    // The callback is moved out and the watch stopped first, because the call may end this
    // connection or set a new watch; self is not touched after it.
    std::function<void()> departed = std::move(self->departed);
    self->departed = nullptr;
    self->StopDepartureWatch();
    if (departed) departed();
    return G_SOURCE_REMOVE;
  }
};

ClientConnections::ClientConnections(SoupServer* server, const ConnectionLimits& limits)
    : server_(server), limits_(limits) {}

// The weak references come off before the map is destroyed: a stream may outlive this object, and
// Gone would then be called with a dangling pointer. The records' own destructors remove their
// timers and watches.
ClientConnections::~ClientConnections() {
  if (listener_) {
    g_signal_handlers_disconnect_by_data(listener_.get(), this);
    g_socket_service_stop(listener_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(listener_.get()));
  }
  for (auto& [stream, connection] : connections_) {
    g_object_weak_unref(G_OBJECT(stream), &ClientConnections::Gone, this);
  }
}

// Opens the listening socket, or takes over an inherited descriptor that is already bound and
// listening, in which case `address` is not used. Returns the URL to reach it.
Result<std::string> ClientConnections::Listen(GSocketAddress* address, int inherited) {
  GError* raw = nullptr;
  // Reads `raw` when called, not when defined, and takes ownership of the error, so it is to be
  // called once, directly before returning.
  auto failed = [&raw] {
    GErrorPtr error(raw);
    return MakeError(ErrorKind::kInvalidArgument, "cannot listen", error ? error->message : "");
  };
  if (inherited >= 0) {
    socket_.reset(g_socket_new_from_fd(inherited, &raw));
    if (!socket_) return failed();
  } else {
    socket_.reset(g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM,
                               G_SOCKET_PROTOCOL_TCP, &raw));
    if (!socket_) return failed();
    g_socket_set_listen_backlog(socket_.get(), kBacklog);
    if (!g_socket_bind(socket_.get(), address, TRUE, &raw) ||
        !g_socket_listen(socket_.get(), &raw)) {
      return failed();
    }
  }
  listener_.reset(g_socket_service_new());
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(listener_.get()), socket_.get(), nullptr,
                                    &raw)) {
    return failed();
  }
  // Asks the socket instead of repeating `address`: with port 0 only the socket knows the port it
  // got, and an inherited one has its own address.
  GObjectPtr<GSocketAddress> effective(g_socket_get_local_address(socket_.get(), &raw));
  if (!effective) return failed();
  g_signal_connect(listener_.get(), "incoming", G_CALLBACK(&ClientConnections::Incoming), this);
  g_socket_service_start(listener_.get());
  GInetSocketAddress* inet = G_INET_SOCKET_ADDRESS(effective.get());
  GCharPtr host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
  const bool six =
      g_inet_address_get_family(g_inet_socket_address_get_address(inet)) == G_SOCKET_FAMILY_IPV6;
  return std::string("http://") + (six ? "[" : "") + host.get() + (six ? "]" : "") + ":" +
         std::to_string(g_inet_socket_address_get_port(inet)) + "/";
}

// The descriptor stays owned by socket_; -1 before Listen has made one.
int ClientConnections::listening_fd() const {
  return socket_ ? g_socket_get_fd(socket_.get()) : -1;
}

gboolean ClientConnections::Incoming(GSocketService*, GSocketConnection* stream, GObject*,
                                     gpointer data) {
  auto* self = static_cast<ClientConnections*>(data);
  // Checked before a record is made, so refused connections never count as open.
  if (self->open() >= self->limits_.max_open) {
    self->Refuse(stream);
    return TRUE;
  }
  auto connection = std::make_unique<Connection>();
  connection->stream = stream;
  connection->socket = g_socket_connection_get_socket(stream);
  connection->stall_limit = self->limits_.stalled_answer;
  connection->request_timer = g_timeout_add(
      static_cast<guint>(self->limits_.request_time.count()),
      [](gpointer data) -> gboolean {
        auto* connection = static_cast<Connection*>(data);
        connection->request_timer = 0;
        connection->Shut();
        return G_SOURCE_REMOVE;
      },
      connection.get());
  connection->remote.reset(g_socket_connection_get_remote_address(stream, nullptr));
  GSocketAddress* remote = connection->remote.get();
  // The record must be in the map and its weak reference set before libsoup gets the stream, so
  // that it can be found and erased from then on. The record takes no reference to the stream, as
  // that would keep Gone from ever running.
  g_object_weak_ref(G_OBJECT(stream), &ClientConnections::Gone, self);
  self->connections_[stream] = std::move(connection);
  GObjectPtr<GSocketAddress> local(g_socket_connection_get_local_address(stream, nullptr));
  soup_server_accept_iostream(self->server_, G_IO_STREAM(stream), local.get(), remote, nullptr);
  return TRUE;
}

void ClientConnections::Refuse(GSocketConnection* stream) {
  // Best effort, without waiting: a client that cannot take these few bytes
  // at once gets only the close.
  GSocket* socket = g_socket_connection_get_socket(stream);
  g_socket_set_blocking(socket, FALSE);
  // The size leaves out the string's closing NUL, which is not part of the answer.
  g_socket_send(socket, kBusyAnswer, sizeof kBusyAnswer - 1, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
}

// The stream is already being disposed of here, so its pointer serves only as the map's key.
void ClientConnections::Gone(gpointer data, GObject* stream) {
  auto* self = static_cast<ClientConnections*>(data);
  self->connections_.erase(reinterpret_cast<GSocketConnection*>(stream));
}

// Compares the address objects by identity, not by value. Null when the message has no remote
// address or its connection is already gone, which the callers take as nothing to do.
ClientConnections::Connection* ClientConnections::Find(SoupServerMessage* message) {
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  if (remote == nullptr) return nullptr;
  for (auto& [stream, connection] : connections_) {
    if (connection->remote.get() == remote) return connection.get();
  }
  return nullptr;
}

void ClientConnections::RequestRead(SoupServerMessage* message) {
  Connection* connection = Find(message);
  if (connection == nullptr || connection->request_timer == 0) return;
  g_source_remove(connection->request_timer);
  connection->request_timer = 0;
}

// Calls `departed` at most once, if the client ends its stream before Answering. A new watch
// replaces the one before it.
void ClientConnections::WatchDeparture(SoupServerMessage* message, std::function<void()> departed) {
  Connection* connection = Find(message);
  if (connection == nullptr) return;
  connection->StopDepartureWatch();
  connection->departed = std::move(departed);
  connection->departure = g_socket_create_source(
      connection->socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  // A socket source calls back with the socket and its condition first.
  GSocketSourceFunc readable = &Connection::OnReadable;
  g_source_set_callback(connection->departure, G_SOURCE_FUNC(readable), connection, nullptr);
  g_source_attach(connection->departure, nullptr);
}

void ClientConnections::Answering(SoupServerMessage* message) {
  Connection* connection = Find(message);
  if (connection == nullptr) return;
  connection->StopDepartureWatch();
  connection->departed = nullptr;
  // Connects the handler once per message, so repeated calls for the same answer only restart the
  // timer.
  if (connection->answering == nullptr) {
    connection->answering = message;
    g_object_add_weak_pointer(G_OBJECT(message),
                              reinterpret_cast<gpointer*>(&connection->answering));
    connection->wrote_handler = g_signal_connect_swapped(
        message, "wrote-body-data",
        G_CALLBACK(+[](Connection* self) { self->RestartStallTimer(); }), connection);
  }
  connection->RestartStallTimer();
}

void ClientConnections::Close(SoupServerMessage* message) {
  if (Connection* connection = Find(message)) connection->Shut();
}

}  // namespace tolvane::cli

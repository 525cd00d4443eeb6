#pragma once
// The service's connections: accepted here and handed to libsoup's server
// one at a time, so that each has limits libsoup 3.2 does not give.
//
// - No connection is kept alive after its answer. libsoup 3.2 loses track of
//   a kept-alive connection whose client closes it before sending another
//   request: the socket stayed in CLOSE-WAIT for good, and at 1,024
//   descriptors the service stopped answering anything (mended in libsoup
//   3.4). A server that does not listen itself never keeps one alive.
// - A client has a time-out to send its whole request; past it the
//   connection is closed.
// - At most a set number are open at once; past that a new one gets a short
//   503 and is closed, so that the descriptors the engine needs are never
//   taken by clients.
// - A client that closes its side while its request waits or is being
//   captured is noticed at once (libsoup looks at a connection again only
//   once it writes the answer), so its capture can end.
// - An answer that the client does not read for a while is dropped with its
//   connection, so unread pictures do not hold memory.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/GObjectPtr.h"
#include "base/Result.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GSocket GSocket;
typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSocketAddress GSocketAddress;

namespace tolvane::cli {

struct ConnectionLimits {
  // Open connections at most (DefaultMaxConnections() for the service).
  int max_open = 512;
  // From a connection's start to its whole request read.
  std::chrono::milliseconds request_time{10000};
  // An answer the client reads none of for this long is dropped.
  std::chrono::milliseconds stalled_answer{30000};
};

// The connections a service with `views` views may hold open under this
// process's descriptor limit, keeping room for the engine's own (its
// display connection, pipes and sockets for each view).
int DefaultMaxConnections(int views);

class ClientConnections {
 public:
  ClientConnections(SoupServer* server, const ConnectionLimits& limits);
  ~ClientConnections();
  ClientConnections(const ClientConnections&) = delete;
  ClientConnections& operator=(const ClientConnections&) = delete;

  // Listens on `address`, or on the listening socket `inherited` (a
  // descriptor a service before this one in the same process left open for
  // it); the URI it listens on (with the port the kernel picked for port 0).
  Result<std::string> Listen(GSocketAddress* address, int inherited = -1);

  // The descriptor of the listening socket, or -1.
  int listening_fd() const;

  // Connections open now.
  int open() const { return static_cast<int>(connections_.size()); }

  // The request on `message`'s connection has been read in whole: its
  // request time-out ends.
  void RequestRead(SoupServerMessage* message);

  // Calls `departed` once, later, on the main loop, when the client of
  // `message` closes its side before the answer is on its way (a request
  // that waits or is being captured).
  void WatchDeparture(SoupServerMessage* message, std::function<void()> departed);

  // The answer of `message` is on its way: the departure watch ends, and an
  // answer the client stops reading for limits.stalled_answer is dropped.
  void Answering(SoupServerMessage* message);

  // Closes `message`'s connection (its client has gone): what libsoup still
  // holds of it ends at once.
  void Close(SoupServerMessage* message);

 private:
  struct Connection;
  static gboolean Incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  static void Gone(gpointer self, GObject* connection);
  Connection* Find(SoupServerMessage* message);
  void Refuse(GSocketConnection* connection);

  SoupServer* server_;
  ConnectionLimits limits_;
  GObjectPtr<GSocket> socket_;
  GObjectPtr<GSocketService> listener_;
  // An entry goes when libsoup lets its connection go.
  std::map<GSocketConnection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace tolvane::cli

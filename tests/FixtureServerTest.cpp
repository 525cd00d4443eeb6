// The fixture server as its users see it: a plain HTTP client for the routes,
// raw sockets for responses that never end, and the web engine for the pages'
// layout, which the capture tests rely on.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/GObjectPtr.h"
#include "base/Stopwatch.h"
#include "tests/support/FixtureServer.h"

namespace tolvane::test {
namespace {

using std::chrono::milliseconds;

// Reads in binary so that the result can be compared byte for byte with a served body. A file that
// cannot be opened records a failure, and the function still returns, with an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Used in failure messages and, in the layout test at the end, as the comparison itself: two
// blocks count as equal when their texts match. A red block at 20,10 of 560 by 30 gives "20,10
// 560x30 rgb(255,0,0)".
std::string Describe(const Block& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height) + " rgb(" + std::to_string(b.color.r) + "," +
         std::to_string(b.color.g) + "," + std::to_string(b.color.b) + ")";
}

// Status 0 means that no answer came at all; a header the server did not send is an empty string.
struct Response {
  guint status = 0;
  std::string content_type;
  std::string cache_control;
  std::string content_disposition;
  std::string location;
  std::string body;
};

std::string Header(SoupMessageHeaders* headers, const char* name) {
  // libsoup returns null for an absent header, and a std::string must not be built from a null
  // pointer.
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// One GET through libsoup on the calling thread, redirects not followed.
Response Get(const std::string& url) {
  // A resolver without a default proxy sends requests straight to the server, whatever proxy the
  // environment names. Resolver and session are made anew in each call, so client threads that
  // call this at the same time share neither.
  GObjectPtr<GProxyResolver> direct(g_simple_proxy_resolver_new(nullptr, nullptr));
  GObjectPtr<SoupSession> session(
      soup_session_new_with_options("timeout", 60, "proxy-resolver", direct.get(), nullptr));
  GObjectPtr<SoupMessage> msg(soup_message_new("GET", url.c_str()));
  // With redirects followed, the 302 row would report the status of the page it leads to, and the
  // server's log would hold one request more than the table has rows.
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  GError* error = nullptr;
  const GBytesPtr bytes(soup_session_send_and_read(session.get(), msg.get(), nullptr, &error));
  Response response;
  // Null means the exchange itself failed. An HTTP error such as 404 still yields bytes and goes
  // on below. The GErrorPtr frees the error once the message has been written.
  if (!bytes) {
    ADD_FAILURE() << url << ": " << GErrorPtr(error)->message;
    return response;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // An empty GBytes may hand out a null pointer, so an empty string stands in for it with size 0.
  response.body.assign(data ? data : "", size);
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
  response.status = soup_message_get_status(msg.get());
  response.content_type = Header(headers, "Content-Type");
  response.cache_control = Header(headers, "Cache-Control");
  response.content_disposition = Header(headers, "Content-Disposition");
  response.location = Header(headers, "Location");
  return response;
}

// Longer than 60 lines because the table of routes is: one row a route, one
// loop that checks each, and the request log those same rows leave behind.
TEST(FixtureServerTest, AnswersEachRouteWithItsResponse) {
  // These registrations must match the rows below. One page is added without its leading slash and
  // asked for with it, so both spellings have to mean the same path.
  FixtureServer server;
  server.AddPage("/page.html", "text/html; charset=utf-8", "<p>page</p>");
  server.AddPage("no-slash.txt", "text/plain", "added without its slash");
  server.AddDownload("/file.bin", "payload");
  server.AddRedirect("/old.html", "/page.html");

  struct Case {
    std::string target;
    guint status;
    std::string content_type;  // checked when not empty
    // nullopt leaves the body unchecked; an empty string here would instead demand an empty body.
    std::optional<std::string> body;
    std::string disposition;  // checked when not empty
    std::string location;     // checked when not empty
  };
  const std::filesystem::path fixtures = FixtureServer::DefaultFixturesDir();
  // Read from the system's font directory and compared with what the server sends, so this font
  // has to be installed at that path.
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";
  // The order matters, since the log check below compares request i with row i. The rows that
  // expect 400 have a colour of five digits, a width of zero, a delay that is not a number and a
  // negative height.
  const std::vector<Case> cases = {
      {"/page.html", 200, "text/html; charset=utf-8", "<p>page</p>", "", ""},
      {"/page.html?x=1&y=2", 200, "text/html; charset=utf-8", "<p>page</p>", "", ""},
      {"/no-slash.txt", 200, "text/plain", "added without its slash", "", ""},
      {"/fixtures/blocks.html", 200, "text/html; charset=utf-8", ReadFile(fixtures / "blocks.html"),
       "", ""},
      {"/fixtures/delayed-images.html", 200, "text/html; charset=utf-8",
       ReadFile(fixtures / "delayed-images.html"), "", ""},
      {"/font/DejaVuSerif-Bold.ttf", 200, "font/ttf", ReadFile(font), "", ""},
      {"/file.bin", 200, "application/octet-stream", "payload", "attachment", ""},
      {"/old.html", 302, "", std::nullopt, "", server.Url("/page.html")},
      {"/nothing-here", 404, "", std::nullopt, "", ""},
      {"/fixtures/no-such-file.html", 404, "", std::nullopt, "", ""},
      {"/font/NoSuchFont.ttf", 404, "", std::nullopt, "", ""},
      {"/color/12345.png", 400, "", std::nullopt, "", ""},
      {"/color/ff0000.png?w=0", 400, "", std::nullopt, "", ""},
      {"/color/ff0000.png?delay=soon", 400, "", std::nullopt, "", ""},
      {"/stripes?h=-5", 400, "", std::nullopt, "", ""},
  };

  // One request a row, which is what lets the log be matched by index afterwards. The no-store
  // header is demanded of error answers and the redirect too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = Get(server.Url(c.target));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.cache_control, "no-store");
    if (!c.content_type.empty()) {
      EXPECT_EQ(r.content_type, c.content_type);
    }
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
    if (!c.disposition.empty()) {
      // Compared by its beginning, because the header may go on with parameters after the
      // disposition type.
      EXPECT_TRUE(r.content_disposition.starts_with(c.disposition)) << r.content_disposition;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r.location, c.location);
    }
  }

  // The log holds every request in order, split into path and query.
  const std::vector<Request> requests = server.Requests();
  // Has to stop the test on a mismatch, as the loop below indexes the log by the row number.
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& target = cases[i].target;
    // For "/page.html?x=1&y=2" q is 10, giving the path "/page.html" and the query "x=1&y=2".
    // Without a question mark q is npos: substr(0, npos) is the whole target, and the query must
    // be empty.
    const size_t q = target.find('?');
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].path, target.substr(0, q));
    EXPECT_EQ(requests[i].query, q == std::string::npos ? "" : target.substr(q + 1));
  }
  // The argument need not be a whole path: "/font/" takes in the font that was found and the one
  // that was not. The two for "/page.html" are the plain request and the one with a query, as the
  // redirect was not followed.
  EXPECT_EQ(server.RequestCount("/font/"), 2);
  EXPECT_EQ(server.RequestCount("/page.html"), 2);
  server.ClearRequests();
  EXPECT_EQ(server.RequestCount("/"), 0);
}

// Each held-back response takes at least its delay, and while they wait the
// server still answers other requests at once.
TEST(FixtureServerTest, HeldBackResponsesWaitWithoutHoldingUpOthers) {
  constexpr int kDelayMs = 1500;
  FixtureServer server;
  server.AddPage("/slow.html", "text/html", "<p>slow</p>", kDelayMs);
  server.AddPage("/fast.html", "text/html", "<p>fast</p>");
  const std::string delay = "?delay=" + std::to_string(kDelayMs);
  const std::vector<std::string> targets = {"/slow.html", "/color/00ff00.png" + delay,
                                            "/font/DejaVuSans.ttf" + delay};

  // `done` is atomic because the main thread reads it while the clients run. The other two fields
  // are plain, and may be read only after the join.
  struct Outcome {
    std::atomic<bool> done{false};
    guint status = 0;
    Clock::duration elapsed{};
  };
  // Sized once and not grown afterwards: an atomic cannot be moved, and the threads write into
  // these elements by reference.
  std::vector<Outcome> outcomes(targets.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < targets.size(); ++i) {
    // The index is captured by value, since the loop variable changes while the threads run. The
    // rest is captured by reference and has to outlive the join below.
    clients.emplace_back([&, i] {
      const auto start = Clock::now();
      outcomes[i].status = Get(server.Url(targets[i])).status;
      outcomes[i].elapsed = Clock::now() - start;
      // Set last, when the status and the time are already stored.
      outcomes[i].done = true;
    });
  }
  // Wait until the server has all three before asking for the fast page.
  while (server.RequestCount("/") < static_cast<int>(targets.size())) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // From here to the join the checks are EXPECT, not ASSERT: returning early would destroy threads
  // that are still joinable, which ends the process.
  const Response fast = Get(server.Url("/fast.html"));
  EXPECT_EQ(fast.body, "<p>fast</p>");
  // Must run right after the fast answer and before the join. A server that handled one request at
  // a time would have finished the slow ones first, and `done` would be true.
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_FALSE(outcomes[i].done) << targets[i] << " was answered before the fast page";
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(outcomes[i].status, 200u);
    // A lower bound only. The client's clock also covers connecting and reading, so the time
    // measured may be longer than the delay.
    EXPECT_GE(outcomes[i].elapsed, milliseconds(kDelayMs));
  }
}

TEST(FixtureServerTest, ColourPicturesHaveTheAskedColourAndSize) {
  FixtureServer server;
  struct Case {
    std::string target;
    int width;
    int height;
    Rgb color;
  };
  // Covers the default size of 10 by 10, hex digits of mixed case, pictures one pixel wide and
  // very wide, and colours one step from black or white, where the slightest rounding would show.
  const std::vector<Case> cases = {
      {"/color/ff0000.png", 10, 10, {255, 0, 0}},
      {"/color/12ab7F.png?w=37&h=5", 37, 5, {0x12, 0xab, 0x7f}},
      {"/color/000001.png?w=1&h=300", 1, 300, {0, 0, 1}},
      {"/color/fefefe.png?w=2000&h=3", 2000, 3, {0xfe, 0xfe, 0xfe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = Get(server.Url(c.target));
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "image/png");

    // Naming the type makes the loader refuse data of another format, whatever the Content-Type
    // said.
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    ASSERT_TRUE(loader);
    GError* error = nullptr;
    // The close is needed to finish decoding, and it reports data that breaks off early. It runs
    // only if the write succeeded, so `error` belongs to the first call that failed.
    const bool decoded =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(r.body.data()),
                                r.body.size(), &error) &&
        gdk_pixbuf_loader_close(loader.get(), &error);
    ASSERT_TRUE(decoded) << error->message;
    // The pixbuf still belongs to the loader: it is not released here and must not be used after
    // the loader is gone.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(picture), c.width);
    ASSERT_EQ(gdk_pixbuf_get_height(picture), c.height);

    const int channels = gdk_pixbuf_get_n_channels(picture);
    // Rows may be padded, so a pixel is found through the stride. A row of 37 pixels with 3
    // channels holds 111 bytes but may take up more.
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    // Counted rather than checked one by one: a wrong colour in the 2000 by 3 picture gives one
    // failure instead of 6000.
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        // With three channels there is no alpha to look at; otherwise the fourth byte has to be
        // 255.
        const bool opaque = channels == 3 || p[3] == 255;
        if (Rgb{p[0], p[1], p[2]} != c.color || !opaque) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// What the capture tests rely on when they find a band or a block by its
// colour: every place on the page has a colour of its own.
TEST(FixtureServerTest, FixtureColoursTellEveryPlaceApart) {
  // emplace reports false in `second` when the colour is already there, so a repeat shows at the
  // band that causes it.
  std::set<std::tuple<int, int, int>> seen;
  for (int i = 0; i < 65536; ++i) {
    const Rgb c = StripeColor(i);
    ASSERT_TRUE(seen.emplace(c.r, c.g, c.b).second) << "band " << i << " repeats a colour";
    if (i > 0) {
      // Neighbours must differ clearly, not merely be unequal: by at least 37 in red. The channels
      // become int before the subtraction, so 10 after 50 gives -40 and passes by its absolute
      // value.
      ASSERT_GE(std::abs(c.r - StripeColor(i - 1).r), 37) << "band " << i;
    }
  }

  // The blocks tile the page exactly, each a colour of its own, none the
  // colour of the html background.
  std::vector<int> cover(static_cast<size_t>(kBlocksPageWidth) * kBlocksPageHeight / 100, 0);
  std::set<std::tuple<int, int, int>> colours;
  for (const Block& b : BlocksPageLayout()) {
    EXPECT_NE(b.color, kBlocksPageBackground);
    EXPECT_TRUE(colours.emplace(b.color.r, b.color.g, b.color.b).second) << Describe(b);
    // Stops the test, because a block beyond the page would make the loops below write outside
    // `cover`.
    ASSERT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= kBlocksPageWidth &&
                b.y + b.height <= kBlocksPageHeight)
        << Describe(b);
    // Block edges are multiples of 10 px; count coverage on that grid.
    ASSERT_TRUE(b.x % 10 == 0 && b.y % 10 == 0 && b.width % 10 == 0 && b.height % 10 == 0);
    // Works in cells of 10 px, stored row after row. A block at 200,50 of 100 by 30 raises columns
    // 20 to 29 in rows 5 to 7.
    for (int y = b.y / 10; y < (b.y + b.height) / 10; ++y) {
      for (int x = b.x / 10; x < (b.x + b.width) / 10; ++x)
        ++cover[y * (kBlocksPageWidth / 10) + x];
    }
  }
  // Every cell must be exactly 1: a 0 is a gap between blocks, a 2 an overlap.
  EXPECT_EQ(std::count(cover.begin(), cover.end(), 1), static_cast<long>(cover.size()));
}

// Both servers get the same path with different bodies, so an answer shows which instance it came
// from. Url is tried with and without the leading slash, and with a query, which it has to leave
// as it is.
TEST(FixtureServerTest, TwoServersListenOnDifferentPorts) {
  FixtureServer first;
  FixtureServer second;
  EXPECT_GT(first.port(), 0);
  EXPECT_GT(second.port(), 0);
  EXPECT_NE(first.port(), second.port());
  first.AddPage("/who", "text/plain", "first");
  second.AddPage("/who", "text/plain", "second");
  EXPECT_EQ(Get(first.Url("who")).body, "first");
  EXPECT_EQ(Get(second.Url("/who")).body, "second");
  EXPECT_EQ(first.Url("/a?b"), "http://127.0.0.1:" + std::to_string(first.port()) + "/a?b");
}

// --- Raw connections, for responses that never end on their own. ---

class Connection {
 public:
  // If no socket could be made, fd_ is negative, connect is not tried and connected() stays false.
  // Callers check connected() before they send.
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  bool Send(const std::string& text) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A partial send counts as a failure and is not continued.
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  enum class State { kOpen, kClosed };
  // Reads until nothing came for `quiet`, or the peer closed the connection.
  State ReadUntilQuiet(milliseconds quiet, std::string* received) {
    // Splits the time into seconds and microseconds: 700 ms becomes 0 and 700000, 5000 ms becomes
    // 5 and 0. Zero must not be passed, since for this option it means waiting without limit. The
    // timeout applies to each recv, so a peer that keeps sending extends the whole read.
    timeval tv{static_cast<time_t>(quiet.count() / 1000),
               static_cast<suseconds_t>((quiet.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received->append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // On this blocking socket these errors mean that the timeout ran out with the connection
        // still up.
        return State::kOpen;
      } else {
        return State::kClosed;  // an orderly end or a reset
      }
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(FixtureServerTest, DestroyingEndsResponsesStillInFlight) {
  // Held by pointer so that the test decides when the server is destroyed, while the client
  // connections live on.
  auto server = std::make_unique<FixtureServer>();
  server->AddNeverEnding("/stream.html", "text/html; charset=utf-8");
  server->AddNeverEnding("/stream.png", "image/png");
  // Two minutes, far beyond the five seconds allowed below, so a destructor that waited for this
  // answer would be noticed.
  server->AddPage("/slow.txt", "text/plain", "late", 120000);

  struct Case {
    std::string path;
    bool headers_sent;  // a never-ending response sends its headers at once
    // Empty when no particular beginning of the body is asked for.
    std::string first_body;
  };
  const std::vector<Case> cases = {
      {"/stream.html", true, "<!DOCTYPE html>"},
      {"/stream.png", true, ""},
      {"/slow.txt", false, ""},
  };
  // Held by pointer, so growing the vector moves the pointers and each descriptor is closed once.
  std::vector<std::unique_ptr<Connection>> connections;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto connection = std::make_unique<Connection>(server->port());
    ASSERT_TRUE(connection->connected());
    // HTTP/1.1 keeps a connection open after a finished response too. An open connection alone
    // therefore does not show that a response is unfinished; the checks on the received bytes do.
    ASSERT_TRUE(connection->Send("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string received;
    // The response does not end by itself: the connection stays open, and a
    // never-ending one has sent headers but no last chunk.
    ASSERT_EQ(connection->ReadUntilQuiet(milliseconds(700), &received), Connection::State::kOpen);
    const size_t header_end = received.find("\r\n\r\n");
    if (c.headers_sent) {
      ASSERT_NE(header_end, std::string::npos) << received;
      EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received;
      EXPECT_NE(received.find("Transfer-Encoding: chunked"), std::string::npos) << received;
      const std::string body = received.substr(header_end + 4);
      // A chunked body ends with a chunk of size 0. A finished one would read "f", the 15
      // characters of the doctype, then "0", each size on its own line.
      EXPECT_EQ(body.find("\r\n0\r\n"), std::string::npos) << "the response was completed";
      if (!c.first_body.empty()) {
        EXPECT_NE(body.find(c.first_body), std::string::npos) << body;
      }
    } else {
      EXPECT_EQ(received, "");
    }
    // Kept open past this loop, because closing it here would end the response before the server
    // is destroyed.
    connections.push_back(std::move(connection));
  }

  const auto start = Clock::now();
  server.reset();
  // A hang here is the fault; the bound is far above any real shutdown.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The client must see the end as well: 5000 ms is the longest silence allowed, and a closed
  // connection returns at once. Bytes that still arrive first go into `rest` and are not checked.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    std::string rest;
    EXPECT_EQ(connections[i]->ReadUntilQuiet(milliseconds(5000), &rest),
              Connection::State::kClosed);
  }
}

// --- Layout in the web engine. ---

// A web view in a 50 x 50 px window: the pages must keep their size however
// narrow the view they are first measured in.
class NarrowView {
 public:
  // A popup window is not handled by a window manager, which could otherwise give it another size.
  // The signal handlers receive `this`, so the object must stay where it is; hence the deleted
  // copies.
  NarrowView() {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Set on the context the view uses, before anything is loaded, so that requests to the local
    // server do not go through a proxy.
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_)),
        WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(view_), 50, 50);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_resize(GTK_WINDOW(window_), 50, 50);
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  }
  // Destroying the window destroys the view inside it too, so view_ needs no release of its own.
  ~NarrowView() { gtk_widget_destroy(window_); }
  NarrowView(const NarrowView&) = delete;
  NarrowView& operator=(const NarrowView&) = delete;

  // Loads `url` and waits for the end of the load; false on failure.
  bool Load(const std::string& url) {
    finished_ = false;
    failed_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
    // WebKit reports a failed load and then still signals its end. finished_ alone therefore ends
    // the wait in both cases, and failed_ tells them apart.
    return Wait([this] { return finished_; }) && !failed_;
  }

  // Runs `script` in the page and returns its value as a string.
  std::optional<std::string> Evaluate(const std::string& script) {
    // Cleared first, so that a script that fails or does not finish in time gives nullopt rather
    // than the previous script's value.
    result_.reset();
    evaluated_ = false;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        OnEvaluated, this);
    Wait([this] { return evaluated_; });
    return result_;
  }

 private:
  // Runs the main loop on this thread, since the callbacks that set the flags are delivered there.
  // Each iteration sleeps until there is something to handle. The condition is read once more at
  // the end, so success in the last iteration still counts.
  template <typename Done>
  bool Wait(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<NarrowView*>(self)->finished_ = true;
  }
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self) {
    ADD_FAILURE() << "cannot load " << uri << ": " << error->message;
    static_cast<NarrowView*>(self)->failed_ = true;
    // FALSE leaves the error to WebKit's default handling as well.
    return FALSE;
  }
  static void OnEvaluated(GObject* view, GAsyncResult* result, gpointer self) {
    auto* me = static_cast<NarrowView*>(self);
    GError* error = nullptr;
    const GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (!value) {
      ADD_FAILURE() << "script failed: " << GErrorPtr(error)->message;
    } else {
      // The converted string is a new allocation; the temporary GCharPtr frees it after result_
      // has taken its copy.
      me->result_ = GCharPtr(jsc_value_to_string(value.get())).get();
    }
    // Set after a failure too, or Evaluate would go on waiting until its deadline.
    me->evaluated_ = true;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool finished_ = false;
  bool failed_ = false;
  bool evaluated_ = false;
  std::optional<std::string> result_;
};

// First line: scrollWidth scrollHeight and the html element's background;
// then one line per coloured leaf (a div without divs inside, or a picture,
// whose colour is read back through a canvas): left top width height r g b.
constexpr char kLayoutScript[] = R"js(
(() => {
  const rgb = (css) => css.match(/\d+/g).slice(0, 3).join(' ');
  const d = document.documentElement;
  const lines = [[d.scrollWidth, d.scrollHeight, rgb(getComputedStyle(d).backgroundColor)].join(' ')];
  for (const e of document.querySelectorAll('div, img')) {
    if (e.querySelector('div')) continue;
    const r = e.getBoundingClientRect();
    let color;
    if (e.tagName === 'IMG') {
      const canvas = document.createElement('canvas');
      canvas.width = e.naturalWidth;
      canvas.height = e.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(e, 0, 0);
      const p = context.getImageData(e.naturalWidth >> 1, e.naturalHeight >> 1, 1, 1).data;
      color = [p[0], p[1], p[2]].join(' ');
    } else {
      color = rgb(getComputedStyle(e).backgroundColor);
    }
    lines.push([r.left + scrollX, r.top + scrollY, r.width, r.height, color].join(' '));
  }
  return lines.join('\n');
})()
)js";

struct PageLayout {
  int width = 0;
  int height = 0;
  Rgb background;
  std::vector<Block> blocks;
};

// Reads the numbers the layout script prints; any white space separates them, so line breaks carry
// no meaning. "1000 3000 255 255 255" is a page of 1000 by 3000 on white, and every seven numbers
// after that make one block. Returns nullopt when the first five cannot be read or a block is not
// on whole pixels.
std::optional<PageLayout> ParseLayout(const std::string& text) {
  std::istringstream in(text);
  PageLayout layout;
  int r = 0;
  int g = 0;
  int b = 0;
  if (!(in >> layout.width >> layout.height >> r >> g >> b)) return std::nullopt;
  layout.background =
      Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  // Read as double so that a fraction is seen rather than cut off: a top of 99.5 is stored as 99,
  // the two differ, and the layout is rejected.
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  // Ends at the first block that cannot be read in full, without reporting it; the caller's
  // comparison of block counts catches a list that is too short.
  while (in >> x >> y >> w >> h >> r >> g >> b) {
    layout.blocks.push_back(
        Block{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
              Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)}});
    // Whole pixels only: a fraction would blur the edges the tests look at.
    if (x != layout.blocks.back().x || y != layout.blocks.back().y ||
        w != layout.blocks.back().width || h != layout.blocks.back().height) {
      return std::nullopt;
    }
  }
  return layout;
}

// The last stripe is cut at the page's end. A height of 1050 with bands of 100 gives 11 stripes,
// the last 50 px high; 30000 with bands of 7 gives 4286, the last 5 px high. The band must be
// positive, or the loop would not advance.
std::vector<Block> ExpectedStripes(int width, int height, int band) {
  std::vector<Block> stripes;
  for (int top = 0, i = 0; top < height; top += band, ++i) {
    stripes.push_back(Block{0, top, width, std::min(band, height - top), StripeColor(i)});
  }
  return stripes;
}

TEST(FixtureServerTest, PagesKeepTheirDocumentedLayoutInANarrowView) {
  // Has to come before the view is made, since that opens a window.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  FixtureServer server;
  // One view loads the pages one after another. Declared after the server, it is destroyed before
  // it.
  NarrowView view;

  struct Case {
    std::string target;
    int width;
    int height;
    std::vector<Block> blocks;
    int min_load_ms;  // the load must wait for held-back pictures
  };
  const auto blocks = BlocksPageLayout();
  const auto pictures = DelayedImagesLayout();
  const std::vector<Case> cases = {
      {"/fixtures/blocks.html", kBlocksPageWidth, kBlocksPageHeight,
       std::vector<Block>(blocks.begin(), blocks.end()), 0},
      {"/stripes", 1000, 3000, ExpectedStripes(1000, 3000, 100), 0},
      {"/stripes?w=1000&h=40000&band=100", 1000, 40000, ExpectedStripes(1000, 40000, 100), 0},
      {"/stripes?w=800&h=1050&band=100", 800, 1050, ExpectedStripes(800, 1050, 100), 0},
      {"/stripes?w=1200&h=30000&band=7", 1200, 30000, ExpectedStripes(1200, 30000, 7), 0},
      {"/fixtures/delayed-images.html", kDelayedImagesPageWidth, kDelayedImagesPageHeight,
       std::vector<Block>(pictures.begin(), pictures.end()), kDelayedImagesDelayMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto start = Clock::now();
    ASSERT_TRUE(view.Load(server.Url(c.target)));
    EXPECT_GE(Clock::now() - start, milliseconds(c.min_load_ms));
    const std::optional<std::string> text = view.Evaluate(kLayoutScript);
    ASSERT_TRUE(text);
    const std::optional<PageLayout> layout = ParseLayout(*text);
    ASSERT_TRUE(layout) << text->substr(0, 400);
    EXPECT_EQ(layout->width, c.width);
    EXPECT_EQ(layout->height, c.height);
    EXPECT_EQ(layout->background, (Rgb{255, 255, 255}));
    // Stops the test on a mismatch, because the loop indexes both lists. Blocks are compared by
    // position, so the expected lists must follow the order of the elements in the document.
    ASSERT_EQ(layout->blocks.size(), c.blocks.size());
    int wrong = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const std::string want = Describe(c.blocks[i]);
      const std::string got = Describe(layout->blocks[i]);
      // The counter rises only for blocks that differ. The first five are described and the rest
      // merely counted, which keeps the output short when thousands of stripes are off.
      if (want != got && ++wrong <= 5)
        ADD_FAILURE() << "block " << i << ": " << got << ", want " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
  // Counted over all the pages loaded: it holds only if the pictures were requested once each.
  EXPECT_EQ(server.RequestCount("/color/"), static_cast<int>(pictures.size()));
}

}  // namespace
}  // namespace tolvane::test

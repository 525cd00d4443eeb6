// The capture service under the faults of hostile or careless clients and
// pages, as a real process on 127.0.0.1: connections closed after a
// kept-alive answer under a 1,024-descriptor limit, half-sent requests held
// open, a page that allocates in a tight loop, clients that never read their
// answers, clients that leave while their request waits or is captured, and
// the window's measure after a request of another size.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/GObjectPtr.h"
#include "support/CaptureHarness.h"
#include "support/CommandRun.h"
#include "support/FixtureServer.h"
#include "support/ProcessInfo.h"
#include "support/ServiceProcess.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using test::FixtureServer;
using test::HttpGet;
using test::HttpReply;
using test::Service;
using test::WaitForLoad;

std::string Escape(const std::string& text) {
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

std::string CaptureTarget(const std::string& url, const std::string& options = "") {
  return "/capture?url=" + Escape(url) + (options.empty() ? "" : "&" + options);
}

// A connection to 127.0.0.1:port that has sent `request`; -1 when none.
// `receive_buffer` > 0 keeps what the kernel takes in for the client that
// small (on loopback it would otherwise grow to 32 MB and take in whole
// pictures).
int Open(int port, const std::string& request, int receive_buffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// What the other side sends until it closes, waiting at most `limit`.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit) {
  timeval wait{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string all;
  char buffer[4096];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

// The sockets `pid` holds open. A connection left open is one; the engine
// opens files of its own (its memory monitor keeps seven cgroup and /proc
// files open from its first poll, a few seconds in), which are not counted.
int OpenSockets(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.native().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// The resident memory of `root` and every process below it, in MB.
long TreeRssMb(pid_t root) { return test::TreeStatusKb(root, "VmRSS") / 1024; }

class ServiceFaultTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  test::ScratchDir dir_;
};

TEST_F(ServiceFaultTest, ConnectionsClientsCloseAreClosedUnderADescriptorLimit) {
  // systemd's default limit: before, every connection closed after a
  // kept-alive answer stayed open, and the service stopped answering at 991.
  Service service({"--jobs", "1"}, {}, 1024);
  ASSERT_NE(service.port(), 0) << service.Log();
  const int before = OpenSockets(service.pid());
  int answered = 0;
  for (int i = 0; i < 1100; ++i) {
    const int fd = Open(service.port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_GE(fd, 0) << "connection " << i;
    // The service closes the connection after its answer.
    const std::string reply = ReadToEnd(fd, std::chrono::seconds(10));
    close(fd);
    if (reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("ok: ") != std::string::npos) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, 1100);
  EXPECT_LE(OpenSockets(service.pid()), before + 8);
  EXPECT_EQ(HttpGet(service.port(), CaptureTarget(server_.Url("/fixtures/blocks.html"))).status,
            200);
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceFaultTest, HalfSentRequestsAreCappedAndTimedOutAndNeverCaptured) {
  // The test holds 900 connections of its own.
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < 2048) GTEST_SKIP() << "this test needs 2,048 descriptors";
  const rlimit raised{std::max<rlim_t>(mine.rlim_cur, 2048), mine.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  server_.AddPage("/never-asked.html", "text/html", "<body>never</body>");
  Service service({"--jobs", "1"}, {}, 1024);
  ASSERT_NE(service.port(), 0) << service.Log();
  // Under 1,024 descriptors with one view the service holds at most 704
  // connections (it keeps 320 for itself, the engine and the connections
  // the pages' proxy carries).
  constexpr int kCap = 704;
  const std::string half = "GET " + CaptureTarget(server_.Url("/never-asked.html")) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag";
  std::vector<int> held;
  for (int i = 0; i < 900; ++i) {
    const int fd = Open(service.port(), half);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
  }
  // Those past the cap are told at once, and closed.
  int refused = 0;
  for (size_t i = kCap; i < held.size(); ++i) {
    if (ReadToEnd(held[i], std::chrono::seconds(5)).find("503") != std::string::npos) ++refused;
  }
  EXPECT_EQ(refused, 900 - kCap);
  // The others are closed once their 10 s to send a request are over.
  int closed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCap; ++i) {
    if (ReadToEnd(held[i], std::chrono::seconds(20)).empty()) ++closed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int fd : held) close(fd);
  EXPECT_EQ(closed, kCap);
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(server_.RequestCount("/never-asked.html"), 0);
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceFaultTest, ATightLoopPageEndsAtTheLimitAndTheServiceGoesOn) {
  server_.AddPage("/loop.html", "text/html",
                  "<!doctype html><body><script>const kept = [];"
                  "for (;;) { const a = new Float64Array(1 << 20); a.fill(1.5); kept.push(a); }"
                  "</script></body>");
  constexpr long kLimitMb = 256;
  // The service, its network process and its page process's program files
  // (about 450 MB), and the page process's last growth before it is read.
  constexpr long kMarginMb = 1024;
  Service service({"--jobs", "1", "--memory-limit", std::to_string(kLimitMb)});
  ASSERT_NE(service.port(), 0) << service.Log();
  HttpReply reply;
  bool done = false;
  std::thread client([&] {
    reply = HttpGet(service.port(), CaptureTarget(server_.Url("/loop.html")));
    done = true;
  });
  long peak = 0;
  while (!done) {
    peak = std::max(peak, TreeRssMb(service.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  client.join();
  std::printf("  tight loop through the service under %ld MB: tree at most %ld MB\n", kLimitMb,
              peak);
  EXPECT_EQ(reply.status, 502) << reply.body << reply.error;
  EXPECT_NE(reply.body.find("페이지가 메모리를 너무 많이 써서"), std::string::npos) << reply.body;
  EXPECT_LE(peak, kLimitMb + kMarginMb);
  const HttpReply next =
      HttpGet(service.port(), CaptureTarget(server_.Url("/fixtures/blocks.html")));
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(service.Stop(), 0);
}

// A 2000 x 3000 canvas of noise: about 18 MB as PNG, which no compression
// makes smaller.
constexpr const char* kNoisePage =
    "<!doctype html><body style='margin:0'><canvas id=c width=2000 height=3000></canvas><script>"
    "const g = c.getContext('2d'); const image = g.createImageData(2000, 3000);"
    "for (let i = 0; i < image.data.length; i++)"
    "  image.data[i] = (i & 3) == 3 ? 255 : Math.random() * 256 | 0;"
    "g.putImageData(image, 0, 0);</script></body>";

TEST_F(ServiceFaultTest, AnswersNobodyReadsHoldBackNewWorkWithinABudget) {
  server_.AddPage("/noise.html", "text/html", kNoisePage);
  // Two views: 256 MB of answers not yet taken by their clients, at most.
  Service service({"--jobs", "2", "--queue", "32"});
  ASSERT_NE(service.port(), 0) << service.Log();
  const std::string request = "GET " +
                              CaptureTarget(server_.Url("/noise.html"), "format=png&width=2000") +
                              " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> readers_who_never_read;
  for (int i = 0; i < 24; ++i) {
    readers_who_never_read.push_back(Open(service.port(), request, 32768));
    ASSERT_GE(readers_who_never_read.back(), 0);
  }
  // The answers pile up to the budget, then the rest wait with no capture
  // running.
  long peak = 0;
  bool held_back = false;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (!held_back && Clock::now() < deadline) {
    peak = std::max(peak, TreeRssMb(service.pid()));
    const std::string health = HttpGet(service.port(), "/healthz").body;
    held_back = health.find("0 capturing") != std::string::npos &&
                health.find(" 0 waiting") == std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("  24 unread 18 MB answers, 2 views: the tree at most %ld MB\n", peak);
  EXPECT_TRUE(held_back) << HttpGet(service.port(), "/healthz").body;
  // Two views with this page (about 600 MB each while it is captured; a
  // page process is ended after a picture this large), the 256 MB budget,
  // and 512 MB for the program and the pictures in hand. Before the budget
  // 16 such clients took the service to 10 GB.
  EXPECT_LE(peak, 2 * 600 + 256 + 512);
  // Once those clients have gone, their answers and places go with them.
  for (const int fd : readers_who_never_read) close(fd);
  EXPECT_TRUE(WaitForLoad(service.port(), "ok: 0 capturing, 0 waiting"));
  const HttpReply next =
      HttpGet(service.port(), CaptureTarget(server_.Url("/fixtures/blocks.html")));
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceFaultTest, AClientThatLeavesEndsItsCaptureOrItsPlaceInTheQueue) {
  server_.AddNeverEnding("/endless.html", "text/html");
  Service service({"--jobs", "2"});
  ASSERT_NE(service.port(), 0) << service.Log();
  // The longest a request may ask for is the operator's.
  const HttpReply greedy =
      HttpGet(service.port(), CaptureTarget(server_.Url("/endless.html"), "timeout=86400"));
  EXPECT_EQ(greedy.status, 400);
  EXPECT_NE(greedy.body.find("--max-timeout"), std::string::npos) << greedy.body;
  std::vector<int> clients;
  const std::string request = "GET " + CaptureTarget(server_.Url("/endless.html"), "timeout=60") +
                              " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 4; ++i) clients.push_back(Open(service.port(), request));
  ASSERT_TRUE(WaitForLoad(service.port(), "2 capturing, 2 waiting"));
  // Every view is held: the service says it is busy.
  const HttpReply busy = HttpGet(service.port(), "/healthz");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "busy: 2 capturing, 2 waiting\n");
  const auto left = Clock::now();
  for (const int fd : clients) close(fd);
  EXPECT_TRUE(WaitForLoad(service.port(), "ok: 0 capturing, 0 waiting"));
  const double seconds = std::chrono::duration<double>(Clock::now() - left).count();
  EXPECT_LT(seconds, 5.0);
  // Each is logged before its view or its place is free.
  EXPECT_EQ(service.WaitForLogCount(" (client gone)", 4), 4u) << service.Log();
  // The two that waited never reached the page's server.
  EXPECT_LE(server_.RequestCount("/endless.html"), 2);
  EXPECT_EQ(service.Stop(), 0);
}

// The display's socket goes while the service runs: the page process that
// replaces one ended for its memory cannot open the display, and the
// engine's launcher ends the program. The service starts again in the same
// process, on the same socket, with a display of its own, and answers.
TEST_F(ServiceFaultTest, TheEnginesLauncherFailingStartsTheServiceAgainOnItsSocket) {
  const char* argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", nullptr};
  GPid xvfb = 0;
  int out = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(
      nullptr, const_cast<char**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &xvfb, nullptr, &out, nullptr, nullptr));
  std::string number;
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') number += c;
  close(out);
  ASSERT_FALSE(number.empty());
  server_.AddPage("/loop.html", "text/html",
                  "<!doctype html><body><script>const kept = [];"
                  "for (;;) { const a = new Float64Array(1 << 20); a.fill(1.5); kept.push(a); }"
                  "</script></body>");
  Service service({"--jobs", "1", "--memory-limit", "256"}, {"DISPLAY=:" + number});
  ASSERT_NE(service.port(), 0) << service.Log();
  unlink(("/tmp/.X11-unix/X" + number).c_str());
  HttpGet(service.port(), CaptureTarget(server_.Url("/loop.html")));
  // The next request needs a new page process, which cannot start. The
  // request in hand then is lost with its connection; the ones after it are
  // answered by the new start, on the same port.
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (status != 200 && Clock::now() < deadline) {
    status = HttpGet(service.port(), CaptureTarget(server_.Url("/fixtures/blocks.html"))).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  EXPECT_EQ(status, 200) << service.Log();
  EXPECT_NE(service.Log().find("the service starts again on its socket"), std::string::npos)
      << service.Log();
  EXPECT_EQ(kill(service.pid(), 0), 0) << "the service's process ended";
  EXPECT_EQ(service.Stop(), 0) << service.Log();
}

TEST_F(ServiceFaultTest, TheWindowsMeasureGivesTheCommandsBytesAfterAnyRequest) {
  const std::string page = server_.Url("/fixtures/blocks.html");
  const fs::path file = dir_ / "window.jpg";
  ASSERT_EQ(test::RunCaptureCommand({"--window", page, file.string()}).status, 0);
  const std::string expected = test::ReadFileBytes(file);
  // One view: the window's request comes after one laid out 1280 wide.
  Service service({"--jobs", "1"});
  ASSERT_NE(service.port(), 0) << service.Log();
  for (const char* before : {"", "width=390&height=844"}) {
    SCOPED_TRACE(before);
    ASSERT_EQ(HttpGet(service.port(), CaptureTarget(page, before)).status, 200);
    const HttpReply window = HttpGet(service.port(), CaptureTarget(page, "window=1"));
    ASSERT_EQ(window.status, 200) << window.body;
    EXPECT_TRUE(window.body == expected)
        << window.body.size() << " bytes, the command's " << expected.size();
  }
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tolvane

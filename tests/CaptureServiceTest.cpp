// The capture service (tolvane-capture --serve) and batches side by side
// (--batch --jobs N), as real processes on 127.0.0.1 against pages the test
// serves: the command's bytes over HTTP, requests at once, the queue's limit,
// file addresses, nothing carried from one request to the next, SIGTERM, the
// sandbox rule, and a batch's pictures with several jobs.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/GObjectPtr.h"
#include "support/CaptureHarness.h"
#include "support/CommandRun.h"
#include "support/FixtureServer.h"
#include "support/ServiceProcess.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using test::FixtureServer;
using test::ScratchDir;
using Clock = std::chrono::steady_clock;

// Percent-encodes everything but letters, digits and "-._~", non-ASCII bytes included. A page
// address with its own "?" and "&", such as "/stripes?w=700&h=2100", then stays one value of the
// service's query instead of splitting into options of the capture.
std::string Escape(const std::string& text) {
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

using test::HttpGet;
using test::HttpReply;
using test::Service;
using test::WaitForLoad;

using test::CommandRun;

// The page address is escaped here, but `options` is appended as it stands, so callers encode its
// values themselves: "selector=%23nothing-here" asks for "#nothing-here". Without options no
// trailing "&" is added.
std::string CaptureTarget(const std::string& url, const std::string& options = "") {
  return "/capture?url=" + Escape(url) + (options.empty() ? "" : "&" + options);
}

bool IsJpeg(const std::string& bytes) {
  // The size test comes first so that short or empty bytes give false without being indexed. The
  // casts matter where char is signed: there the byte 0xFF would read as -1 and never equal 0xFF.
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// A page that says by its colour whether an earlier page left anything:
// green when it finds no cookie, storage or database entry of its site, red
// when it does; then it leaves each of them for a later page.
constexpr const char* kLeftoverPage = R"(<!doctype html>
<html><head><style>html, body { margin: 0; } div { width: 300px; height: 200px; }</style></head>
<body><div id="mark"></div><script>
  const found = [];
  if (document.cookie.includes('left=1')) found.push('cookie');
  if (localStorage.getItem('left')) found.push('localStorage');
  if (sessionStorage.getItem('left')) found.push('sessionStorage');
  document.getElementById('mark').style.background = found.length ? '#ff0000' : '#00ff00';
  document.cookie = 'left=1; max-age=86400; path=/';
  localStorage.setItem('left', '1');
  sessionStorage.setItem('left', '1');
</script></body></html>)";

// gtest builds a new fixture for each test, so every test has its own page server and scratch
// folder, and no pages or files carry over between tests.
class CaptureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = server_.Url("/fixtures/blocks.html");
    server_.AddPage("/slow", "text/html",
                    "<!doctype html><body style='margin:0;background:#3050a0'>"
                    "<div style='width:600px;height:900px'></div></body>",
                    kSlowMs);
    server_.AddPage("/leftover", "text/html", kLeftoverPage);
  }

  // A request capturing the slow page on a service of one job, and one
  // waiting in the queue behind it; the threads are joined however the test
  // ends.
  struct RunningAndWaiting {
    // Each reply is written by its own thread without a lock, so read it only after Join().
    HttpReply running;
    HttpReply waiting;
    std::thread first;
    std::thread second;
    // May be called more than once: a joined thread is no longer joinable, so the destructor's
    // call after a test's own Join() does nothing.
    void Join() {
      if (first.joinable()) first.join();
      if (second.joinable()) second.join();
    }
    // Destroying a joinable std::thread ends the process, and a failed ASSERT leaves the test
    // early, so the join has to happen here too. Declare the object after the Service it uses: it
    // is then destroyed first, while the service can still answer the threads being joined.
    ~RunningAndWaiting() { Join(); }
  };
  // Starts them and returns once the service holds both.
  ::testing::AssertionResult StartRunningAndWaiting(Service& service, RunningAndWaiting& r) {
    // The port is copied into the threads so that they never touch the Service object, which the
    // test goes on using. `r` is held by reference and must stay in place until both threads are
    // joined.
    const int port = service.port();
    r.first = std::thread(
        [&r, port, this] { r.running = HttpGet(port, CaptureTarget(server_.Url("/slow"))); });
    // The slow request has to hold the only job before the second is sent. Otherwise the quick
    // blocks page could take the job first and the two roles would be swapped.
    if (!WaitForLoad(port, "1 capturing, 0 waiting")) {
      return ::testing::AssertionFailure() << "the first request was never taken";
    }
    r.second = std::thread([&r, port, this] { r.waiting = HttpGet(port, CaptureTarget(blocks_)); });
    if (!WaitForLoad(port, "1 capturing, 1 waiting")) {
      return ::testing::AssertionFailure() << "the second request never waited";
    }
    return ::testing::AssertionSuccess();
  }

  // Has to outlast the steps a test takes while the slow page is being captured: seeing the first
  // request taken, sending the second and seeing it wait. If it is too short, the load "1
  // capturing, 1 waiting" may never be observed.
  static constexpr int kSlowMs = 2000;
  FixtureServer server_;
  ScratchDir dir_;
  std::string blocks_;
};

TEST_F(CaptureServiceTest, AnswersWithTheCommandsBytesForTheSameOptions) {
  Service service({"--jobs", "2"});
  ASSERT_NE(service.port(), 0) << service.Log();
  // One set of options in both forms: `query` already encoded for the URL, `args` plain for the
  // command line. The command gets no format option, so in the PNG row the ".png" of `file` stands
  // against the query's "format=png".
  struct Case {
    std::string query;
    std::vector<std::string> args;
    std::string file;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"", {}, "command.jpg", "image/jpeg"},
      {"quality=60&width=800&margin=20",
       {"--quality", "60", "--width", "800", "--margin", "20"},
       "command.jpg",
       "image/jpeg"},
      {"format=png&height=600", {"--height", "600"}, "command.png", "image/png"},
      {"window=1&quality=100", {"--window", "--quality", "100"}, "command.jpg", "image/jpeg"},
      {"user-agent=Probe%2F1&javascript=document.body.style.background%3D'%23204080'",
       {"--user-agent", "Probe/1", "--javascript", "document.body.style.background='#204080'"},
       "command.jpg",
       "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpReply reply = HttpGet(service.port(), CaptureTarget(blocks_, c.query));
    ASSERT_EQ(reply.status, 200) << reply.body << reply.error;
    EXPECT_EQ(reply.headers["content-type"], c.type);
    std::vector<std::string> args = c.args;
    const fs::path file = dir_ / c.file;
    // The page and the target file follow the options, in that order.
    args.insert(args.end(), {blocks_, file.string()});
    ASSERT_EQ(test::RunCaptureCommand(args).status, 0);
    const std::string expected = test::ReadFileBytes(file);
    // Two empty strings would compare equal, so the expected picture is first shown to have
    // content.
    ASSERT_GT(expected.size(), 100u);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary pictures on a
    // mismatch.
    EXPECT_TRUE(reply.body == expected)
        << "the service's picture differs from the command's (" << reply.body.size() << " and "
        << expected.size() << " bytes)";
  }
  // One line per request: the time, its id, the client, the method and
  // path, the status, the bytes, the milliseconds and the page.
  EXPECT_TRUE(std::regex_search(
      service.Log(),
      std::regex("tolvane-capture: [0-9T:.-]+Z [0-9a-f]{16} 127\\.0\\.0\\.1 GET /capture 200 "
                 "[0-9]+ bytes [0-9]+ ms " +
                 std::regex_replace(blocks_, std::regex("[.?]"), "\\$&"))))
      << service.Log();
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CaptureServiceTest, HealthAndRequestsThatAreNotCaptures) {
  Service service({});
  ASSERT_NE(service.port(), 0) << service.Log();
  // `body_part` ties an answer to its cause: a 400 for "quality=0" must also mention "quality", so
  // a refusal for some other reason fails the row.
  struct Case {
    std::string target;
    int status;
    std::string body_part;
  };
  // The status tells whose fault it is: 400 the request's, 502 a page that could not be loaded,
  // 422 a page that loaded but lacks what was asked for. The selectors show the split:
  // "#nothing-here" is well formed and matches nothing, while "(((" is no selector at all.
  const std::vector<Case> cases = {
      {"/healthz", 200, "ok"},
      {"/", 404, "/capture"},
      {"/capture", 400, "url"},
      {"/capture?url=" + Escape(blocks_) + "&quality=0", 400, "quality"},
      {"/capture?url=" + Escape(blocks_) + "&no-such-option=1", 400, "no-such-option"},
      {"/capture?url=" + Escape(blocks_) + "&batch=list.txt", 400, "batch"},
      {"/capture?url=" + Escape(blocks_) + "&jobs=4", 400, "jobs"},
      {"/capture?url=" + Escape(blocks_) + "&scale=2", 400, "scale"},
      {"/capture?url=" + Escape(blocks_) + "&device=iphone-15", 400, "device"},
      // Options that read a file of the service's machine are not a request's.
      {"/capture?url=" + Escape(blocks_) + "&html=%2Fetc%2Fpasswd", 400, "reads a file"},
      {"/capture?url=" + Escape(blocks_) + "&cookies=%2Fetc%2Fshadow", 400, "reads a file"},
      {"/capture?url=" + Escape(blocks_) + "&url=" + Escape(blocks_), 400, "url"},
      {CaptureTarget("http://127.0.0.1:1/"), 502, "(1)"},
      // No address at all is the request's fault; a selector that matches
      // nothing is a page that cannot be captured as asked.
      {"/capture?url=%FF", 400, "주소가 올바르지 않습니다."},
      {CaptureTarget(blocks_, "selector=%23nothing-here"), 422, "#nothing-here"},
      {CaptureTarget(blocks_, "selector=((("), 400, "((("},
      {CaptureTarget(blocks_, "timeout=61"), 400, "--max-timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = HttpGet(service.port(), c.target);
    EXPECT_EQ(reply.status, c.status) << reply.body << reply.error;
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
    // Every answer here, the healthy one included, is a single line of text: exactly one newline.
    EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 1) << reply.body;
  }
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CaptureServiceTest, EightRequestsAtOnceWithFourJobsAreAllAnswered) {
  // Four jobs and four queue places hold exactly the eight requests sent below; with a smaller
  // queue some would be refused.
  Service service({"--jobs", "4", "--queue", "4"});
  ASSERT_NE(service.port(), 0) << service.Log();
  // Sized before the threads start and never resized, so each thread can write its own element by
  // reference without a lock. The index is captured by value because the loop goes on changing it.
  std::vector<HttpReply> replies(8);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < replies.size(); ++i) {
    clients.emplace_back(
        [&, i] { replies[i] = HttpGet(service.port(), CaptureTarget(server_.Url("/slow"))); });
  }
  // Four pages load side by side while the other four wait their turn.
  ASSERT_TRUE(WaitForLoad(service.port(), "4 capturing, 4 waiting"));
  // Waiting requests must not have asked for their page yet. The bound is not an equality, since a
  // request may count as capturing before its page request has reached the server.
  EXPECT_LE(server_.RequestCount("/slow"), 4);
  for (auto& client : clients) client.join();
  // Eight requests mean eight loads: no request is answered from another's picture, although all
  // eight name the same page.
  EXPECT_EQ(server_.RequestCount("/slow"), 8);
  for (const auto& reply : replies) {
    ASSERT_EQ(reply.status, 200) << reply.body << reply.error;
    EXPECT_TRUE(IsJpeg(reply.body));
    EXPECT_TRUE(reply.body == replies[0].body);
  }
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CaptureServiceTest, AFullQueueAnswers503WithRetryAfter) {
  // One job and one queue place: the service can hold two requests, and the third is the one
  // refused.
  Service service({"--jobs", "1", "--queue", "1"});
  ASSERT_NE(service.port(), 0) << service.Log();
  // The second request waits in the queue by the time the third comes.
  RunningAndWaiting held;
  ASSERT_TRUE(StartRunningAndWaiting(service, held));
  HttpReply refused = HttpGet(service.port(), CaptureTarget(blocks_));
  EXPECT_EQ(refused.status, 503) << refused.body;
  // Has to end the test when the header is absent, because std::stoi throws on an empty string.
  ASSERT_TRUE(refused.headers.count("retry-after"));
  EXPECT_GE(std::stoi(refused.headers["retry-after"]), 1);
  // The replies may be read only after the join. Both held requests must still succeed, so the
  // refusal cost them nothing.
  held.Join();
  EXPECT_EQ(held.running.status, 200) << held.running.body;
  EXPECT_EQ(held.waiting.status, 200) << held.waiting.body;
  EXPECT_TRUE(service.WaitForLog("503 "));
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CaptureServiceTest, FileAddressesOnlyWithAllowFileUrls) {
  const fs::path page = fs::path(TOLVANE_SOURCE_DIR) / "tests/fixtures/blocks.html";
  // g_filename_to_uri accepts only absolute paths and returns null for others, so
  // TOLVANE_SOURCE_DIR has to be absolute.
  GCharPtr uri(g_filename_to_uri(page.c_str(), nullptr, nullptr));
  const std::vector<std::string> addresses = {uri.get(), std::string("FILE://") + page.string(),
                                              page.string(), "  " + std::string(uri.get()),
                                              "file:/etc/passwd"};
  {
    Service service({});
    ASSERT_NE(service.port(), 0) << service.Log();
    for (const auto& address : addresses) {
      SCOPED_TRACE(address);
      const HttpReply reply = HttpGet(service.port(), CaptureTarget(address));
      EXPECT_EQ(reply.status, 403) << reply.body;
      EXPECT_NE(reply.body.find("--allow-file-urls"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(service.Stop(), 0);
  }
  // The same URI that was refused above now gives a picture, so the option alone makes the
  // difference.
  Service allowing({"--allow-file-urls"});
  ASSERT_NE(allowing.port(), 0) << allowing.Log();
  const HttpReply reply = HttpGet(allowing.port(), CaptureTarget(uri.get()));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(IsJpeg(reply.body));
  EXPECT_EQ(allowing.Stop(), 0);
}

TEST_F(CaptureServiceTest, NothingOfOneRequestReachesTheNext) {
  // One view: every request runs in it, one after the other.
  Service service({"--jobs", "1"});
  ASSERT_NE(service.port(), 0) << service.Log();
  // The first round shows that the page is green in a fresh service; the later rounds are the ones
  // that could find something left behind.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const HttpReply reply = HttpGet(service.port(), CaptureTarget(server_.Url("/leftover")));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const fs::path file = dir_ / "leftover.jpg";
    test::WriteFileBytes(file, reply.body);
    auto picture = test::DecodeJpegFile(file);
    ASSERT_TRUE(picture.ok()) << picture.error().Describe();
    const Rgb mark = picture.value().Mean(100, 50, 100, 100);
    // The tolerance leaves room for JPEG loss and still separates the two outcomes: red differs
    // from green by 255 in both the red and the green channel.
    EXPECT_TRUE(test::Near(mark, Rgb{0, 255, 0}, 40))
        << "the page found what an earlier request left: " << test::ToHex(mark);
  }
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CaptureServiceTest, SigtermFinishesTheRequestsInHandThenExits) {
  // A hang-up (its terminal or session gone) stops it the same way.
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // The queue has a place to spare, so neither held request can be refused for lack of room.
    Service service({"--jobs", "1", "--queue", "2"});
    ASSERT_NE(service.port(), 0) << service.Log();
    RunningAndWaiting held;
    ASSERT_TRUE(StartRunningAndWaiting(service, held));
    const int port = service.port();
    // Sent while one request is capturing and the other has not begun; both must be answered
    // before the process ends with status 0.
    const int status = service.Stop(signal);
    held.Join();
    EXPECT_EQ(status, 0) << service.Log();
    EXPECT_EQ(held.running.status, 200) << held.running.body << held.running.error;
    EXPECT_TRUE(IsJpeg(held.running.body));
    EXPECT_EQ(held.waiting.status, 200) << held.waiting.body << held.waiting.error;
    // Uses the port copied before the stop. A refused connection shows that the process no longer
    // listens there.
    EXPECT_EQ(HttpGet(port, "/healthz").error, "cannot connect");
  }
}

TEST_F(CaptureServiceTest, RefusesToStartWithoutTheSandboxUnlessAllowed) {
  // Without bubblewrap on the PATH the engine cannot sandbox its pages.
  const std::vector<std::string> no_bwrap = {"PATH=/nonexistent"};
  {
    // The second argument replaces the PATH of the service's process only. A port of 0 means that
    // it never began to listen, and Wait() then gives its exit status.
    Service refused({}, no_bwrap);
    EXPECT_EQ(refused.port(), 0);
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Log().find("--allow-unsandboxed"), std::string::npos) << refused.Log();
  }
  Service allowed({"--allow-unsandboxed"}, no_bwrap);
  ASSERT_NE(allowed.port(), 0) << allowed.Log();
  EXPECT_EQ(HttpGet(allowed.port(), "/healthz").status, 200);
  EXPECT_EQ(allowed.Stop(), 0);
}

TEST_F(CaptureServiceTest, UsageErrors) {
  // Each row needs at least two arguments, because the trace below reads args[0] and args[1]. They
  // cover a host name in place of a numeric address, a missing port, a port above 65535, a page
  // given together with --serve, zero jobs, and options used in the wrong mode.
  const std::vector<std::vector<std::string>> cases = {
      {"--serve", "localhost:8080"},
      {"--serve", "127.0.0.1"},
      {"--serve", "127.0.0.1:99999"},
      {"--serve", "127.0.0.1:80", "http://x/", "x.jpg"},
      {"--jobs", "0", "http://x/", "x.jpg"},
      {"--allow-file-urls", "http://x/", "x.jpg"},
      {"--serve", "127.0.0.1:0", "--quality", "90"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CommandRun run = test::RunCaptureCommand(args);
    // Status 2 marks a wrong command line, apart from the 1 of a batch in which a page failed.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("tolvane-capture: "), std::string::npos) << run.err;
  }
}

TEST_F(CaptureServiceTest, BatchWithFourJobsGivesTheBytesOfOneJob) {
  server_.AddPage("/narrow", "text/html",
                  "<!doctype html><body style='margin:0;background:#a03050'>"
                  "<div style='width:300px;height:1500px'></div></body>",
                  300);
  // The pages differ in size and delay, so with four jobs they can finish in another order than
  // the list's. Port 1 stands for a page that cannot be loaded.
  std::vector<std::string> pages = {blocks_,
                                    server_.Url("/slow"),
                                    server_.Url("/narrow"),
                                    server_.Url("/stripes?w=700&h=2100"),
                                    "http://127.0.0.1:1/",
                                    server_.Url("/stripes?w=500&h=800&band=40")};
  std::map<int, std::vector<std::string>> errors;
  for (const int jobs : {1, 4}) {
    const fs::path folder = dir_ / ("jobs" + std::to_string(jobs));
    fs::create_directories(folder);
    std::string list;
    // Each page is listed twice, giving twelve targets, p0.jpg to p11.jpg. Line i asks for page i
    // % 6, so the closed port falls on p4 and p10.
    for (size_t i = 0; i < 2 * pages.size(); ++i) {
      list += pages[i % pages.size()] + " " +
              (folder / ("p" + std::to_string(i) + ".jpg")).string() + "\n";
    }
    test::WriteFileBytes(dir_ / "list.txt", list);
    const CommandRun run = test::RunCaptureCommand(
        {"--jobs", std::to_string(jobs), "--batch", (dir_ / "list.txt").string()});
    EXPECT_EQ(run.status, 1) << run.err;  // the closed port fails
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      // The failures, without the batch's summary line.
      if (line.rfind("tolvane-capture: ", 0) == 0) errors[jobs].push_back(line);
    }
    // Jobs running side by side may report failures in any order, so the lines are sorted before
    // the two runs are compared.
    std::sort(errors[jobs].begin(), errors[jobs].end());
  }
  EXPECT_EQ(errors[1].size(), 2u);
  // The runs write to different folders, "jobs1" and "jobs4", so this holds only while a failure
  // line does not name its target's folder.
  EXPECT_EQ(errors[1], errors[4]);
  for (size_t i = 0; i < 2 * pages.size(); ++i) {
    SCOPED_TRACE(pages[i % pages.size()]);
    const std::string name = "p" + std::to_string(i) + ".jpg";
    const std::string one = test::ReadFileBytes(dir_ / "jobs1" / name);
    const std::string four = test::ReadFileBytes(dir_ / "jobs4" / name);
    EXPECT_TRUE(one == four) << name << ": " << one.size() << " and " << four.size() << " bytes";
    // Equal bytes alone would not show that pictures were made, so each must also be a JPEG,
    // except p4 and p10, where there must be none.
    EXPECT_EQ(IsJpeg(one), pages[i % pages.size()] != "http://127.0.0.1:1/");
  }
}

}  // namespace
}  // namespace tolvane

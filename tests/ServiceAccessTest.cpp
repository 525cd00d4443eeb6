// The capture service as an operator puts it on a network, as a real process
// on 127.0.0.1 spoken to over HTTP: the token, the start-up refusals, the host
// policy for the address asked for, its redirects and every request its page
// makes, the JSON form of a request, HEAD and OPTIONS, the metrics (checked
// by Prometheus's own promtool) and the log line with its request id.
#include <glib.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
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
using test::HttpGet;
using test::HttpReply;
using test::HttpRequest;
using test::PageHosts;
using test::ScratchDir;
using test::Service;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

std::string Escape(const std::string& text) {
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

std::string CaptureTarget(const std::string& url, const std::string& options = "") {
  return "/capture?url=" + Escape(url) + (options.empty() ? "" : "&" + options);
}

bool IsJpeg(const std::string& bytes) {
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// An error answer of the JSON form: {"error": TEXT, "status": N}, and
// nothing else; status -1 when the body is not that.
struct JsonError {
  std::string text;
  int status = -1;
};
JsonError ReadJsonError(const std::string& body) {
  JsonError error;
  GObjectPtr<JsonParser> parser(json_parser_new());
  if (!json_parser_load_from_data(parser.get(), body.data(), static_cast<gssize>(body.size()),
                                  nullptr)) {
    return error;
  }
  JsonNode* root = json_parser_get_root(parser.get());
  if (!JSON_NODE_HOLDS_OBJECT(root)) return error;
  JsonObject* object = json_node_get_object(root);
  if (json_object_get_size(object) != 2 || !json_object_has_member(object, "error") ||
      !json_object_has_member(object, "status")) {
    return error;
  }
  error.text = json_object_get_string_member(object, "error");
  error.status = static_cast<int>(json_object_get_int_member(object, "status"));
  return error;
}

HttpReply PostJson(int port, const std::string& json,
                   std::vector<std::string> headers = {"Content-Type: application/json"}) {
  return HttpRequest(port, "POST", "/capture", headers, json);
}

// The value of `sample` ("tolvane_captures_total{status=\"200\"}") in a
// metrics text; -1 when it has none.
double Sample(const std::string& metrics, const std::string& sample) {
  for (size_t at = metrics.find(sample + " "); at != std::string::npos;
       at = metrics.find(sample + " ", at + 1)) {
    if (at == 0 || metrics[at - 1] == '\n') return std::stod(metrics.substr(at + sample.size()));
  }
  return -1;
}

// What promtool, Prometheus's own checker, says of a metrics text: its exit
// status and output.
test::CommandRun Promtool(const fs::path& dir, const std::string& metrics) {
  const fs::path file = dir / "metrics.txt";
  test::WriteFileBytes(file, metrics);
  const std::string command = "promtool check metrics < " + file.string() + " 2>&1";
  test::CommandRun run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.err.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

class ServiceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = server_.Url("/fixtures/blocks.html");
    local_ = "http://localhost:" + std::to_string(server_.port());
  }

  // A token file of `mode`, holding `token`.
  fs::path TokenFile(const std::string& token, mode_t mode = 0600) {
    const fs::path file = dir_ / ("token-" + std::to_string(mode));
    test::WriteFileBytes(file, token + "\n");
    chmod(file.c_str(), mode);
    return file;
  }

  FixtureServer server_;
  ScratchDir dir_;
  std::string blocks_;
  std::string local_;  // the fixture server by the name localhost
};

TEST_F(ServiceAccessTest, ATokenIsRequiredAndWrongTokensAreRefused) {
  Service service({"--token-file", TokenFile(kToken).string()});
  ASSERT_NE(service.port(), 0) << service.Log();
  const std::string target = CaptureTarget(blocks_);
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 401},
      {{"Authorization: Bearer wrong"}, 401},
      {{std::string("Authorization: Bearer ") + kToken + "0"}, 401},
      {{std::string("Authorization: Bearer ") + std::string(kToken).substr(0, 31)}, 401},
      {{std::string("Authorization: Basic ") + kToken}, 401},
      {{std::string("Authorization: ") + kToken}, 401},
      {{std::string("Authorization: Bearer ") + kToken}, 200},
      {{std::string("Authorization: bearer ") + kToken}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no Authorization" : c.headers[0]);
    HttpReply reply = HttpRequest(service.port(), "GET", target, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body << reply.error;
    if (c.status == 401) {
      EXPECT_EQ(reply.headers["www-authenticate"], "Bearer realm=\"tolvane-capture\"");
      EXPECT_NE(reply.body.find("Bearer"), std::string::npos) << reply.body;
    } else {
      EXPECT_TRUE(IsJpeg(reply.body));
    }
  }
  // A refused request captured nothing.
  EXPECT_EQ(server_.RequestCount("/fixtures/blocks.html"), 2);
  // The health check stays open for load balancers; the metrics do not.
  ASSERT_TRUE(test::WaitForLoad(service.port(), "ok: 0 capturing"));
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  EXPECT_EQ(HttpGet(service.port(), "/metrics").status, 401);
  EXPECT_EQ(HttpRequest(service.port(), "GET", "/metrics",
                        {std::string("Authorization: Bearer ") + kToken})
                .status,
            200);
  EXPECT_EQ(PostJson(service.port(), "{\"url\": \"" + blocks_ + "\"}").status, 401);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_EQ(service.Log().find(kToken), std::string::npos) << "the token is logged";
}

TEST_F(ServiceAccessTest, StartsOnlyWithASoundTokenAndNeverBeyondLoopbackWithoutOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string world_readable = TokenFile(kToken, 0604).string();
  const std::string short_token = (dir_ / "short").string();
  test::WriteFileBytes(short_token, "abc\n");
  chmod(short_token.c_str(), 0600);
  const std::vector<Case> cases = {
      {{"--serve", "0.0.0.0:0"}, "--token-file"},
      {{"--serve", "0.0.0.0:0"}, "--allow-anonymous"},
      {{"--serve", "[::]:0"}, "--allow-anonymous"},
      {{"--serve", "127.0.0.1:0", "--token-file", world_readable}, "other users"},
      {{"--serve", "127.0.0.1:0", "--token-file", short_token}, "16"},
      {{"--serve", "127.0.0.1:0", "--token-file", (dir_ / "none").string()}, "No such file"},
      {{"--serve", "127.0.0.1:0", "--allow-host", "10.0.0.0/33"}, "--allow-host"},
      {{"--serve", "127.0.0.1:0", "--deny-host", "a b"}, "--deny-host"},
      {{"--allow-host", "127.0.0.1", blocks_, (dir_ / "x.jpg").string()}, "with --serve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const test::CommandRun run = test::RunCaptureCommand(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Told to, it listens on every address and answers anyone; with a token,
  // those who bring it.
  Service anonymous({"--serve", "0.0.0.0:0", "--allow-anonymous"});
  ASSERT_NE(anonymous.port(), 0) << anonymous.Log();
  EXPECT_NE(anonymous.Log().find("listening on http://0.0.0.0:"), std::string::npos);
  EXPECT_EQ(HttpGet(anonymous.port(), CaptureTarget(blocks_)).status, 200);
  Service with_token({"--serve", "[::]:0", "--token-file", TokenFile(kToken).string()});
  ASSERT_NE(with_token.port(), 0) << with_token.Log();
  EXPECT_EQ(HttpGet(with_token.port(), CaptureTarget(blocks_)).status, 401);
}

// Nothing of this machine, its link-local neighbours or the private ranges
// is reached by default, and the engine's own pages are not shown; the
// page's server is never asked.
TEST_F(ServiceAccessTest, TheDefaultPolicyRefusesThisMachineAndTheEnginesOwnPages) {
  Service service({}, {}, 0, PageHosts::kDefaultPolicy);
  ASSERT_NE(service.port(), 0) << service.Log();
  const std::string port = std::to_string(server_.port());
  const std::string own = std::to_string(service.port());
  struct Case {
    std::string url;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {blocks_, "127.0.0.1 is a loopback address"},
      {local_ + "/fixtures/blocks.html", "localhost ("},
      {"http://127.1.2.3:" + port + "/", "loopback"},
      {"http://[::1]:" + port + "/", "::1 is a loopback address"},
      {"http://[::ffff:127.0.0.1]:" + port + "/", "(127.0.0.1) is a loopback address"},
      {"http://0.0.0.0:" + port + "/", "reaches this machine"},
      {"http://127.0.0.1:" + own + "/healthz", "this service itself"},
      {"http://169.254.169.254/latest/meta-data/", "link-local"},
      {"http://10.1.2.3/", "private"},
      {"http://192.168.0.1/", "private"},
      {"http://[fd00::1]/", "private"},
      {"webkit://gpu", "own pages"},
      {"about:config", "own pages"},
      {"view-source:" + blocks_, "own pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpReply reply = HttpGet(service.port(), CaptureTarget(c.url));
    EXPECT_EQ(reply.status, 403) << reply.body << reply.error;
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
  }
  EXPECT_TRUE(server_.Requests().empty());
  // An empty page is no engine page.
  EXPECT_EQ(HttpGet(service.port(), CaptureTarget("about:blank")).status, 200);
  EXPECT_EQ(service.Stop(), 0);
}

// --allow-host opens a name or an address, and what it opens does not open
// the rest: a redirect to an address it does not name is refused, and the
// service's own port stays closed. --deny-host takes back what another
// pattern opened; --allow-private opens the private ranges (asked with HEAD,
// which checks without fetching anything).
TEST_F(ServiceAccessTest, AllowAndDenyPatternsWidenAndNarrowThePolicyAndRedirectsAreHeldToIt) {
  server_.AddRedirect("/to-loopback", blocks_);
  server_.AddRedirect("/to-localhost", local_ + "/fixtures/blocks.html");
  server_.AddRedirect("/to-gpu", "webkit://gpu");
  Service by_name({"--allow-host", "localhost"}, {}, 0, PageHosts::kDefaultPolicy);
  ASSERT_NE(by_name.port(), 0) << by_name.Log();
  HttpReply reply = HttpGet(by_name.port(), CaptureTarget(local_ + "/fixtures/blocks.html"));
  EXPECT_EQ(reply.status, 200) << reply.body;
  reply = HttpGet(by_name.port(), CaptureTarget(local_ + "/to-loopback"));
  EXPECT_EQ(reply.status, 403) << reply.body;
  EXPECT_NE(reply.body.find("127.0.0.1 is a loopback address"), std::string::npos) << reply.body;
  EXPECT_EQ(server_.RequestCount("/to-loopback"), 1);
  EXPECT_EQ(server_.RequestCount("/fixtures/blocks.html"), 1);  // the first request's only
  // Redirected the other way, to a name it allows.
  Service both({"--allow-host", "localhost", "--allow-host", "127.0.0.0/8"}, {}, 0,
               PageHosts::kDefaultPolicy);
  ASSERT_NE(both.port(), 0) << both.Log();
  EXPECT_EQ(HttpGet(both.port(), CaptureTarget(server_.Url("/to-localhost"))).status, 200);
  EXPECT_EQ(HttpGet(both.port(), CaptureTarget(local_ + "/to-loopback")).status, 200);
  // The engine's own pages stay closed behind a redirect: the engine will
  // not follow it, and no picture comes.
  EXPECT_EQ(HttpGet(both.port(), CaptureTarget(local_ + "/to-gpu")).status, 502);
  reply = HttpGet(both.port(),
                  CaptureTarget("http://127.0.0.1:" + std::to_string(both.port()) + "/healthz"));
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("this service itself"), std::string::npos) << reply.body;
  // Denied by name, though its address is allowed.
  Service narrowed({"--allow-host", "127.0.0.0/8", "--deny-host", "localhost"}, {}, 0,
                   PageHosts::kDefaultPolicy);
  ASSERT_NE(narrowed.port(), 0) << narrowed.Log();
  reply = HttpGet(narrowed.port(), CaptureTarget(local_ + "/fixtures/blocks.html"));
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("--deny-host localhost"), std::string::npos) << reply.body;
  EXPECT_EQ(HttpGet(narrowed.port(), CaptureTarget(blocks_)).status, 200);
  // Private ranges and the metadata address, checked without a fetch.
  Service opened({"--allow-private", "--allow-host", "169.254.169.254"}, {}, 0,
                 PageHosts::kDefaultPolicy);
  ASSERT_NE(opened.port(), 0) << opened.Log();
  for (const std::string url : {"http://10.1.2.3/", "http://169.254.169.254/latest/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(HttpRequest(opened.port(), "HEAD", CaptureTarget(url)).status, 200);
    EXPECT_EQ(HttpRequest(by_name.port(), "HEAD", CaptureTarget(url)).status, 403);
  }
  EXPECT_EQ(HttpRequest(opened.port(), "HEAD", CaptureTarget(blocks_)).status, 403);
}

// What the page asks for itself goes through the same policy: pictures (by
// address and by a name that resolves to loopback), a frame, a fetch, an XHR
// and a WebSocket to loopback fail as refused loads (the page is still
// captured); opened with --allow-host, they arrive.
TEST_F(ServiceAccessTest, APagesOwnRequestsToLoopbackFailUnlessAllowed) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  const std::string page =
      "data:text/html,<body style='margin:0'>"
      "<img src='" +
      base +
      "/color/ff0000.png?w=200&amp;h=200'>"
      "<img src='http://localhost:" +
      std::to_string(server_.port()) +
      "/probe-by-name'>"
      "<iframe src='" +
      base +
      "/probe-frame'></iframe><script>"
      "fetch('" +
      base +
      "/probe-fetch').catch(() => {});"
      "const x = new XMLHttpRequest(); x.open('GET', '" +
      base +
      "/probe-xhr'); x.send();"
      "try { new WebSocket('ws://127.0.0.1:" +
      std::to_string(server_.port()) +
      "/probe-socket'); } catch (e) {}"
      "</script></body>";
  const std::vector<std::string> probes = {"/color/ff0000.png", "/probe-by-name", "/probe-frame",
                                           "/probe-fetch",      "/probe-xhr",     "/probe-socket"};
  {
    Service service({}, {}, 0, PageHosts::kDefaultPolicy);
    ASSERT_NE(service.port(), 0) << service.Log();
    HttpReply reply = HttpGet(service.port(), CaptureTarget(page, "delay=500&format=png"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(server_.Requests().empty());
    const std::string metrics = HttpGet(service.port(), "/metrics").body;
    EXPECT_GE(Sample(metrics, "tolvane_refused_connections_total"), probes.size()) << metrics;
  }
  Service service({}, {}, 0, PageHosts::kLoopback);
  ASSERT_NE(service.port(), 0) << service.Log();
  ASSERT_EQ(HttpGet(service.port(), CaptureTarget(page, "delay=500&format=png")).status, 200);
  for (const std::string& probe : probes) {
    EXPECT_EQ(server_.RequestCount(probe), 1) << probe;
  }
}

TEST_F(ServiceAccessTest, PostWithJsonTakesTheQuerysOptionsByTheSameNames) {
  Service service({"--jobs", "2"});
  ASSERT_NE(service.port(), 0) << service.Log();
  struct Case {
    std::string json;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"{\"url\": \"" + blocks_ + "\"}", ""},
      {"{\"url\": \"" + blocks_ + "\", \"quality\": 60, \"width\": \"800\", \"margin\": 20}",
       "quality=60&width=800&margin=20"},
      {"{\"url\": \"" + blocks_ + "\", \"window\": true, \"allow_http_errors\": false}",
       "window=1&allow-http-errors=0"},
      {"{\"url\": \"" + blocks_ +
           "\", \"format\": \"png\", \"hide\": [\"div:nth-child(2)\", "
           "\"div:nth-child(5)\"], \"wait-for\": \"document.body\"}",
       "format=png&hide=div%3Anth-child(2)&hide=div%3Anth-child(5)&wait-for=document.body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    HttpReply posted = PostJson(service.port(), c.json);
    HttpReply got = HttpGet(service.port(), CaptureTarget(blocks_, c.query));
    ASSERT_EQ(posted.status, 200) << posted.body;
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(posted.headers["content-type"], got.headers["content-type"]);
    EXPECT_TRUE(posted.body == got.body) << posted.body.size() << " and " << got.body.size();
  }
  // Failures answer JSON, with the query form's statuses.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(FixtureServer::ClosedPort()) + "/";
  struct Failure {
    std::string json;
    int status;
    std::string error_part;
  };
  const std::vector<Failure> failures = {
      {"{\"url\": ", 400, "not JSON"},
      {"[\"" + blocks_ + "\"]", 400, "one JSON object"},
      {"{\"url\": \"" + blocks_ + "\", \"colour\": \"red\"}", 400, "unknown field \"colour\""},
      {"{\"url\": \"" + blocks_ + "\", \"jobs\": 4}", 400, "jobs"},
      {"{\"url\": \"" + blocks_ + "\", \"quality\": true}", 400, "quality"},
      {"{\"url\": \"" + blocks_ + "\", \"quality\": 0}", 400, "quality"},
      {"{\"url\": \"" + blocks_ + "\", \"window\": \"yes\"}", 400, "true or false"},
      {"{\"url\": \"" + blocks_ + "\", \"quality\": [60, 70]}", 400, "one value"},
      {"{\"url\": \"" + blocks_ + "\", \"html\": \"<p>x</p>\"}", 400, "not both"},
      {"{\"html\": \"<p>x</p>\", \"base-url\": \"file:///etc/\"}", 403, "file"},
      {"{\"url\": \"" + blocks_ + "\", \"cookies\": \"/etc/passwd\"}", 400, "a file"},
      {"{\"url\": [\"" + blocks_ + "\"]}", 400, "url"},
      {"{\"quality\": 90}", 400, "url"},
      {"{\"url\": \"" + blocks_ + "\", \"selector\": \"#nothing-here\"}", 422, "#nothing-here"},
      {"{\"url\": \"webkit://gpu\"}", 403, "own pages"},
      {"{\"url\": \"" + closed + "\"}", 502, "Connection refused"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.json);
    HttpReply reply = PostJson(service.port(), f.json);
    EXPECT_EQ(reply.status, f.status) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    const JsonError error = ReadJsonError(reply.body);
    EXPECT_EQ(error.status, f.status) << reply.body;
    EXPECT_NE(error.text.find(f.error_part), std::string::npos) << reply.body;
  }
  // HTML in the request: the command's bytes for the same HTML, and its
  // relative links resolved against base-url (through the host policy).
  const std::string html =
      "<body style='margin:0;background:#20a040'><div style='width:300px;height:900px'></div>"
      "<img src='/color/ff0000.png?w=40&amp;h=40'></body>";
  test::WriteFileBytes(dir_ / "page.html", html);
  const fs::path file = dir_ / "command.png";
  ASSERT_EQ(test::RunCaptureCommand({"--html", (dir_ / "page.html").string(), "--base-url",
                                     server_.Url("/"), file.string()})
                .status,
            0);
  server_.ClearRequests();
  HttpReply rendered = PostJson(service.port(), "{\"html\": \"" + html + "\", \"base_url\": \"" +
                                                    server_.Url("/") + "\", \"format\": \"png\"}");
  ASSERT_EQ(rendered.status, 200) << rendered.body;
  EXPECT_EQ(rendered.headers["content-type"], "image/png");
  EXPECT_TRUE(rendered.body == test::ReadFileBytes(file)) << "the service's picture differs";
  EXPECT_EQ(server_.RequestCount("/color/ff0000.png"), 1);
  EXPECT_EQ(server_.Requests().size(), 1u);
  // The query form names no file of the service's machine.
  EXPECT_EQ(HttpGet(service.port(), "/capture?html=%2Fetc%2Fpasswd").status, 400);
  // A body that is not said to be JSON, or has no length, is not read.
  EXPECT_EQ(PostJson(service.port(), "{\"url\": \"" + blocks_ + "\"}", {}).status, 415);
  EXPECT_EQ(PostJson(service.port(), "2\r\n{}\r\n0\r\n\r\n",
                     {"Content-Type: application/json", "Transfer-Encoding: chunked"})
                .status,
            411);
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceAccessTest, HeadAndOptionsAnswerWithoutCapturing) {
  Service service({});
  ASSERT_NE(service.port(), 0) << service.Log();
  HttpReply head = HttpRequest(service.port(), "HEAD", CaptureTarget(blocks_, "format=png"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "image/png");
  EXPECT_TRUE(head.body.empty());
  head = HttpRequest(service.port(), "HEAD", CaptureTarget(blocks_, "quality=0"));
  EXPECT_EQ(head.status, 400);
  EXPECT_TRUE(server_.Requests().empty()) << "HEAD loaded the page";
  struct Case {
    std::string target;
    std::string allow;
  };
  for (const Case& c :
       {Case{"/capture", "GET, HEAD, POST, OPTIONS"}, Case{"/healthz", "GET, HEAD, OPTIONS"},
        Case{"/metrics", "GET, HEAD, OPTIONS"}}) {
    SCOPED_TRACE(c.target);
    HttpReply options = HttpRequest(service.port(), "OPTIONS", c.target);
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.headers["allow"], c.allow);
    HttpReply put = HttpRequest(service.port(), "PUT", c.target, {}, "x");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.headers["allow"], c.allow);
  }
  EXPECT_EQ(HttpRequest(service.port(), "POST", "/healthz", {}, "x").status, 405);
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceAccessTest, MetricsAreValidPrometheusTextAndTheirCountersMove) {
  Service service({"--jobs", "2"});
  ASSERT_NE(service.port(), 0) << service.Log();
  const std::string before = HttpGet(service.port(), "/metrics").body;
  const test::CommandRun checked = Promtool(dir_.path(), before);
  EXPECT_EQ(checked.status, 0) << checked.err << before;
  HttpReply captured = HttpGet(service.port(), CaptureTarget(blocks_));
  ASSERT_EQ(captured.status, 200);
  ASSERT_EQ(HttpGet(service.port(), CaptureTarget("webkit://gpu")).status, 403);
  ASSERT_EQ(HttpGet(service.port(), CaptureTarget(blocks_, "selector=%23none")).status, 422);
  ASSERT_EQ(HttpRequest(service.port(), "HEAD", CaptureTarget(blocks_)).status, 200);
  HttpReply reply = HttpGet(service.port(), "/metrics");
  EXPECT_EQ(reply.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  const std::string after = reply.body;
  const test::CommandRun rechecked = Promtool(dir_.path(), after);
  EXPECT_EQ(rechecked.status, 0) << rechecked.err << after;
  EXPECT_EQ(Sample(before, "tolvane_captures_total{status=\"200\"}"), -1) << before;
  EXPECT_EQ(Sample(after, "tolvane_captures_total{status=\"200\"}"), 1) << after;
  EXPECT_EQ(Sample(after, "tolvane_captures_total{status=\"403\"}"), 1) << after;
  EXPECT_EQ(Sample(after, "tolvane_captures_total{status=\"422\"}"), 1) << after;
  // Two took a view (the refused one did not).
  EXPECT_EQ(Sample(before, "tolvane_capture_duration_seconds_count"), 0);
  EXPECT_EQ(Sample(after, "tolvane_capture_duration_seconds_count"), 2);
  EXPECT_EQ(Sample(after, "tolvane_capture_duration_seconds_bucket{le=\"+Inf\"}"), 2);
  EXPECT_GT(Sample(after, "tolvane_capture_duration_seconds_sum"), 0);
  EXPECT_GE(Sample(after, "tolvane_response_bytes_total") -
                Sample(before, "tolvane_response_bytes_total"),
            static_cast<double>(captured.body.size()));
  EXPECT_EQ(Sample(after, "tolvane_queue_length"), 0);
  EXPECT_EQ(Sample(after, "tolvane_views{state=\"busy\"}") +
                Sample(after, "tolvane_views{state=\"idle\"}"),
            2);
  EXPECT_GE(Sample(after, "tolvane_engine_process_restarts_total"), 0);
  EXPECT_EQ(Sample(after, "tolvane_service_restarts_total"), 0);
  EXPECT_GT(Sample(after, "tolvane_uptime_seconds"), Sample(before, "tolvane_uptime_seconds"));
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceAccessTest, EachRequestHasAnIdInItsAnswerAndItsLogLine) {
  Service service({});
  ASSERT_NE(service.port(), 0) << service.Log();
  HttpReply given =
      HttpRequest(service.port(), "GET", CaptureTarget(blocks_), {"X-Request-Id: probe-42.a"});
  ASSERT_EQ(given.status, 200);
  EXPECT_EQ(given.headers["x-request-id"], "probe-42.a");
  // One the log could not hold is replaced by the service's own.
  HttpReply odd = HttpRequest(service.port(), "GET", "/healthz", {"X-Request-Id: two words"});
  EXPECT_TRUE(std::regex_match(odd.headers["x-request-id"], std::regex("[0-9a-f]{16}")))
      << odd.headers["x-request-id"];
  const std::string secret_url =
      "http://user:hunter2@127.0.0.1:" + std::to_string(server_.port()) + "/fixtures/blocks.html";
  HttpReply masked = HttpGet(service.port(), CaptureTarget(secret_url));
  ASSERT_EQ(masked.status, 200);
  ASSERT_TRUE(service.WaitForLog(masked.headers["x-request-id"]));
  const std::string log = service.Log();
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex("tolvane-capture: " + time + " probe-42\\.a 127\\.0\\.0\\.1 GET /capture 200 " +
                 std::to_string(given.body.size()) + " bytes [0-9]+ ms http://127")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("tolvane-capture: " + time + " " + odd.headers["x-request-id"] +
                      " 127\\.0\\.0\\.1 GET /healthz (200|503) ")))
      << log;
  EXPECT_NE(log.find(masked.headers["x-request-id"] + " 127.0.0.1 GET /capture 200"),
            std::string::npos);
  EXPECT_NE(log.find("user:***@127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tolvane

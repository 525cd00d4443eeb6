// tolvane-capture's options for pages behind a login, HTML that is not on a
// server, a part of the page, WebP, devices and the reader's language, JSON
// lines, and what it writes for scripts and terminals: tables through the
// real command against a server of the test's own, which notes what each
// request came with.
#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <webp/decode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "base/GObjectPtr.h"
#include "tests/support/CommandSuite.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using test::Command;
using test::Lines;
using test::Quote;
using test::ReadFile;
using test::Shell;
using ShellRun = test::ProcessRun;

// A decoded picture with its opacity: bytes red, green, blue, alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  Rgba At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// A PNG or WebP file, decoded by libpng or libwebp; nothing when it is not one.
std::optional<Picture> Decode(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  Picture picture;
  if (bytes.rfind("RIFF", 0) == 0) {
    int width = 0, height = 0;
    uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     &width, &height);
    if (pixels == nullptr) return std::nullopt;
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    WebPFree(pixels);
    return picture;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) return std::nullopt;
  return picture;
}

Picture ExpectPicture(const fs::path& path) {
  auto picture = Decode(path);
  EXPECT_TRUE(picture.has_value()) << path << " is no PNG or WebP";
  return picture ? std::move(*picture) : Picture{};
}

// The query parameters of a request as a map.
std::map<std::string, std::string> Params(const test::Request& request) {
  std::map<std::string, std::string> params;
  GHashTable* table =
      g_uri_parse_params(request.query.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (table == nullptr) return params;
  GHashTableIter iter;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    params[static_cast<char*>(key)] = static_cast<char*>(value);
  }
  g_hash_table_unref(table);
  return params;
}

// A page that reports what it sees of its reader and its view to /report,
// as a picture it asks for while it loads.
constexpr const char* kReportScript = R"(<script>
document.write('<img src="/report?' + new URLSearchParams({
  width: innerWidth, height: innerHeight, scale: devicePixelRatio, agent: navigator.userAgent,
  language: navigator.language, languages: navigator.languages.join(','),
  touch: navigator.maxTouchPoints, touchstart: 'ontouchstart' in window,
  coarse: matchMedia('(pointer: coarse)').matches}) + '">');
</script>)";

class CommandOptionsTest : public test::CommandSuite {
 protected:
  ShellRun Capture(const std::string& args, const std::vector<std::string>& env = {}) {
    return Shell(Command() + " " + args, env);
  }
  // The requests for `path` since the server started, in order.
  std::vector<test::Request> RequestsFor(const test::FixtureServer& server,
                                         const std::string& path) const {
    std::vector<test::Request> found;
    for (const auto& r : server.Requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }
  // What the last report of `server` said.
  std::map<std::string, std::string> LastReport(const test::FixtureServer& server) const {
    const auto reports = RequestsFor(server, "/report");
    return reports.empty() ? std::map<std::string, std::string>{} : Params(reports.back());
  }
};

// Cookies from each source reach the page's host, and only the hosts they
// are for; a Cookie header is refused, never dropped.
TEST_F(CommandOptionsTest, CookiesFromEverySourceReachTheirHostsOnly) {
  // The page on 127.0.0.1 loads a picture from its own host and one from
  // "localhost", another site of the same server.
  const std::string page =
      "<!doctype html><body style='margin:0;width:50px;height:50px'>"
      "<img src='/cookies/same.png'><img src='" +
      server_.UrlOn("localhost", "/cookies/other.png") + "'></body>";
  server_.AddPage("/cookies/page.html", "text/html", page);
  const std::string url = server_.Url("/cookies/page.html");
  const fs::path jar = Dir() / "cookies.txt";
  test::WriteFileBytes(jar,
                       "# Netscape HTTP Cookie File\n"
                       "127.0.0.1\tFALSE\t/\tFALSE\t0\tfromfile\t1\n"
                       "#HttpOnly_127.0.0.1\tFALSE\t/cookies\tFALSE\t4000000000\tlasting\t2\n"
                       "127.0.0.1\tFALSE\t/\tFALSE\t1000000000\texpired\t3\n"
                       "localhost\tFALSE\t/\tFALSE\t0\telsewhere\t4\n"
                       "127.0.0.1\tFALSE\t/nowhere\tFALSE\t0\tpath\t5\n");
  struct Case {
    std::string args;
    std::string own_host;    // the Cookie header of the page and /cookies/same.png
    std::string other_host;  // of localhost's picture
  };
  const Case cases[] = {
      {"--cookie sid=abc", "sid=abc", "-"},
      // The longer path first, as the engine orders them.
      {"--cookie 'a=1' --cookie 'b=2; Path=/cookies'", "b=2; a=1", "-"},
      {"--cookie 'd=1; Domain=localhost.test' --cookie 'e=1; Domain=127.0.0.1'", "e=1", "-"},
      {"--cookies " + Quote(jar.string()), "lasting=2; fromfile=1", "elsewhere=4"},
      {"", "-", "-"},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    const ShellRun run = Capture(c.args + " " + Quote(url) + " " + Quote(Dir() / "c.png"));
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    const auto page_requests = RequestsFor(server_, "/cookies/page.html");
    const auto same = RequestsFor(server_, "/cookies/same.png");
    const auto other = RequestsFor(server_, "/cookies/other.png");
    ASSERT_EQ(page_requests.size(), 1u) << c.args;
    ASSERT_EQ(same.size(), 1u) << c.args;
    ASSERT_EQ(other.size(), 1u) << c.args;
    EXPECT_EQ(page_requests[0].Header("Cookie"), c.own_host) << c.args;
    EXPECT_EQ(same[0].Header("Cookie"), c.own_host) << c.args;
    EXPECT_EQ(other[0].Header("Cookie"), c.other_host) << c.args;
  }

  // A Cookie header would be dropped by the engine: it is refused, pointing
  // to --cookie.
  const ShellRun header =
      Capture("--header 'Cookie: a=b' " + Quote(url) + " " + Quote(Dir() / "h.png"));
  EXPECT_EQ(header.status, 2);
  EXPECT_NE(header.err.find("--cookie"), std::string::npos) << header.err;
  EXPECT_FALSE(fs::exists(Dir() / "h.png"));
  // A page without a host cannot have a host's cookie: it fails alone.
  test::WriteFileBytes(Dir() / "local.html", "<body>here</body>");
  const ShellRun file =
      Capture("--cookie a=b " + Quote("file://" + (Dir() / "local.html").string()) + " " +
              Quote(Dir() / "f.png"));
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("Domain이 없는 쿠키"), std::string::npos) << file.err;
}

// --auth answers Basic and Digest for the page's own origin, never for
// another host (a picture it loads, a redirect), and never shows the password.
TEST_F(CommandOptionsTest, AuthenticationOnlyForThePagesOwnHost) {
  server_.RequireAuth("/basic/", "me", "s3cret", test::AuthScheme::kBasic);
  server_.RequireAuth("/digest/", "me", "s3cret", test::AuthScheme::kDigest);
  for (const char* kind : {"basic", "digest"}) {
    const std::string prefix = std::string("/") + kind + "/";
    server_.AddPage(prefix + "page.html", "text/html",
                    "<!doctype html><body style='margin:0;background:#0f0'>"
                    "<div style='width:60px;height:40px'></div><img src='" +
                        prefix + "same.png'><img src='" +
                        server_.UrlOn("localhost", prefix + "other.png") + "'></body>");
  }
  server_.AddRedirect("/away", server_.UrlOn("localhost", "/basic/page.html"));
  struct Case {
    std::string args;
    std::string path;
    int status;
    std::string err_part;  // of the one line on standard error; none for a saved page
  };
  const Case cases[] = {
      {"--auth me:s3cret", "/basic/page.html", 0, ""},
      {"--auth me:s3cret", "/digest/page.html", 0, ""},
      {"--auth me:wrong-s3cret", "/basic/page.html", 1, "HTTP 401"},
      {"--auth me:wrong-s3cret", "/digest/page.html", 1, "HTTP 401"},
      {"", "/basic/page.html", 1, "HTTP 401"},
      // The redirect leads to another host: it gets no credentials.
      {"--auth me:s3cret", "/away", 1, "HTTP 401"},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    const fs::path out = Dir() / "a.png";
    fs::remove(out);
    const ShellRun run = Capture(c.args + " --width 100 --height 100 " +
                                 Quote(server_.Url(c.path)) + " " + Quote(out));
    EXPECT_EQ(run.status, c.status) << c.args << " " << c.path << ": " << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(ExpectPicture(out).At(10, 10), kGreen) << c.path;
    } else {
      const auto lines = Lines(run.err);
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_NE(lines[0].find(c.err_part), std::string::npos) << lines[0];
      EXPECT_FALSE(fs::exists(out));
    }
    // Whatever was asked, localhost's requests never carried credentials.
    for (const auto& request : server_.Requests()) {
      if (request.Header("Host").rfind("localhost:", 0) == 0) {
        EXPECT_EQ(request.Header("Authorization"), "-") << c.args << " " << request.path;
      }
    }
    if (c.status == 0) {
      const std::string kind = c.path.substr(1, c.path.find('/', 1) - 1);
      const auto same = RequestsFor(server_, "/" + kind + "/same.png");
      ASSERT_FALSE(same.empty());
      EXPECT_EQ(
          same.back().Header("Authorization").rfind(kind == "basic" ? "Basic " : "Digest ", 0), 0u)
          << same.back().Header("Authorization");
    }
  }
}

// The credentials one page of a batch was given are not sent with the next
// page's requests, though the engine would keep them for its session.
TEST_F(CommandOptionsTest, CredentialsStayWithTheirOwnPage) {
  server_.RequireAuth("/basic/", "me", "s3cret", test::AuthScheme::kBasic);
  server_.AddPage("/basic/page.html", "text/html", "<body style='background:#0f0'>in</body>");
  const std::string url = server_.Url("/basic/page.html");
  // Each page's address says which line it is: the next page loads while
  // the one before it is drawn, so their requests may come interleaved.
  auto line = [&](const std::string& page, const std::string& more) {
    return "{\"url\": \"" + url + "?" + page + "\", \"output\": \"" +
           (Dir() / (page + ".png")).string() + "\"" + more + "}\n";
  };
  test::WriteFileBytes(Dir() / "list.jsonl", line("1", ", \"auth\": \"me:s3cret\"") +
                                                 line("2", "") +
                                                 line("3", ", \"auth\": \"me:s3cret\""));
  const ShellRun run = Capture("--batch " + Quote((Dir() / "list.jsonl").string()));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(fs::exists(Dir() / "1.png"));
  EXPECT_FALSE(fs::exists(Dir() / "2.png"));
  EXPECT_TRUE(fs::exists(Dir() / "3.png"));
  // Each page's first request goes without credentials: none were kept.
  std::map<std::string, std::vector<std::string>> sent;
  for (const auto& r : RequestsFor(server_, "/basic/page.html")) {
    sent[r.query].push_back(r.Header("Authorization") == "-" ? "none" : "given");
  }
  EXPECT_EQ(sent, (std::map<std::string, std::vector<std::string>>{
                      {"1", {"none", "given"}}, {"2", {"none"}}, {"3", {"none", "given"}}}));
}

// A self-signed certificate fails the page unless --ignore-https-errors, and
// then the picture's line says so, on a terminal or not.
TEST_F(CommandOptionsTest, SelfSignedCertificatesOnlyWhenAsked) {
  test::FixtureServer secure(test::FixtureServer::DefaultFixturesDir(),
                             test::Transport::kSelfSignedHttps);
  secure.AddPage("/page.html", "text/html",
                 "<body style='margin:0;background:#00f'><div style='height:30px'></div></body>");
  const std::string url = secure.Url("/page.html");
  ASSERT_EQ(url.rfind("https://", 0), 0u);
  const ShellRun refused = Capture("--width 80 " + Quote(url) + " " + Quote(Dir() / "s.png"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("인증서가 올바르지 않아"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Dir() / "s.png"));

  const ShellRun allowed =
      Capture("--ignore-https-errors --width 80 " + Quote(url) + " " + Quote(Dir() / "s.png"));
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(ExpectPicture(Dir() / "s.png").At(5, 5), kBlue);
  const auto lines = Lines(allowed.err);
  ASSERT_EQ(lines.size(), 1u) << allowed.err;
  EXPECT_EQ(lines[0].rfind((Dir() / "s.png").string() + ": 80 x 720 pixels", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("--ignore-https-errors: unknown certificate authority"),
            std::string::npos)
      << lines[0];
  // --quiet keeps even that back.
  EXPECT_TRUE(
      Lines(
          Capture("--quiet --ignore-https-errors " + Quote(url) + " " + Quote(Dir() / "q.png")).err)
          .empty());
  // In a batch the line that lets the certificate through lets it through
  // for its own page only, though the engine could keep the connection.
  test::WriteFileBytes(Dir() / "tls.jsonl",
                       "{\"url\": \"" + url + "\", \"output\": \"" + (Dir() / "t1.png").string() +
                           "\", \"ignore-https-errors\": true}\n"
                           "{\"url\": \"" +
                           url + "\", \"output\": \"" + (Dir() / "t2.png").string() + "\"}\n");
  const ShellRun batch = Capture("--batch " + Quote((Dir() / "tls.jsonl").string()));
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_TRUE(fs::exists(Dir() / "t1.png"));
  EXPECT_FALSE(fs::exists(Dir() / "t2.png"));
  EXPECT_NE(batch.err.find("인증서가 올바르지 않아"), std::string::npos) << batch.err;
}

// Pages see the reader's language: the environment's, or --locale's; never
// "C".
TEST_F(CommandOptionsTest, PagesAreToldTheReadersLanguage) {
  server_.AddPage("/lang.html", "text/html", std::string("<body>") + kReportScript + "</body>");
  struct Case {
    std::string args;
    std::vector<std::string> env;
    std::string accept_language;
    std::string language;  // navigator.language
  };
  const Case cases[] = {
      {"", {"LANG=C", "LANGUAGE=", "LC_ALL="}, "en-US", "en-US"},
      {"", {"LANG=ko_KR.UTF-8", "LANGUAGE=", "LC_ALL="}, "ko-KR", "ko-KR"},
      {"--locale ko-KR", {"LANG=C", "LANGUAGE=", "LC_ALL="}, "ko-KR", "ko-KR"},
      {"--locale de_DE,en", {"LANG=ko_KR.UTF-8"}, "de-DE", "de-DE"},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    const ShellRun run = Capture(
        c.args + " " + Quote(server_.Url("/lang.html")) + " " + Quote(Dir() / "l.png"), c.env);
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    const auto page = RequestsFor(server_, "/lang.html");
    ASSERT_EQ(page.size(), 1u);
    // The first tag is the reader's; the engine may add others after it.
    EXPECT_EQ(page[0].Header("Accept-Language").rfind(c.accept_language, 0), 0u)
        << c.args << ": " << page[0].Header("Accept-Language");
    EXPECT_EQ(LastReport(server_)["language"], c.language) << c.args;
  }
}

// HTML from standard input and from a file, with a relative picture beside
// it, at another base address, with style sheets and a script from files.
TEST_F(CommandOptionsTest, HtmlThatIsNotOnAServer) {
  const fs::path folder = Dir() / "site";
  fs::create_directories(folder);
  // A 20 x 20 green picture beside the page, found by its relative link.
  test::WriteFileBytes(folder / "green.svg",
                       "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                       "<rect width='20' height='20' fill='#0f0'/></svg>");
  const std::string html =
      "<!doctype html><body style='margin:0;background:#fff'>"
      "<img src='green.svg' style='display:block;width:40px;height:40px'>"
      "<div id=box style='height:60px;background:#f00'></div></body>";
  test::WriteFileBytes(folder / "page.html", html);
  test::WriteFileBytes(Dir() / "blue.css", "#box { background: #00f !important; }");
  test::WriteFileBytes(Dir() / "script.js",
                       "document.body.appendChild(document.createElement('div')).style.cssText ="
                       " 'height:50px;background:#0f0';");
  server_.AddPage("/base/green.svg", "image/svg+xml", ReadFile(folder / "green.svg"));
  const std::string page = Quote((folder / "page.html").string());
  struct Case {
    std::string options;  // before the HTML
    bool from_input;      // URL '-' with the page on standard input, or --html
    Rgba box;             // the colour at the box's middle
  };
  const Case cases[] = {
      {"", false, kRed},
      {"", true, kRed},
      {"--style-file " + Quote((Dir() / "blue.css").string()), false, kBlue},
      {"--style '#box { height: 10px !important }' --javascript-file " +
           Quote((Dir() / "script.js").string()),
       true, kRed},
      {"--base-url " + Quote(server_.Url("/base/")), true, kRed},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    const std::string out = Quote((Dir() / "h.png").string());
    // ShellRun in another folder than the page's: its relative picture is found
    // beside the file with --html, and in the current folder with '-'.
    const std::string cd = "cd " + Quote((c.from_input ? folder : Dir()).string()) + " && ";
    const std::string how = c.from_input ? "- " + out + " < " + page : "--html " + page + " " + out;
    const ShellRun run =
        Shell(cd + Command() + " --width 100 --height 100 " + c.options + " " + how);
    const std::string label = c.options + (c.from_input ? " (-)" : " (--html)");
    ASSERT_EQ(run.status, 0) << label << ": " << run.err;
    const Picture picture = ExpectPicture(Dir() / "h.png");
    ASSERT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(100, 100)) << label;
    EXPECT_EQ(picture.At(20, 20), kGreen) << label << ": the relative picture";
    if (c.options.find("--style '") != std::string::npos) {
      // The box is 10 px high, the script's green block under it.
      EXPECT_EQ(picture.At(50, 45), kRed) << label;
      EXPECT_EQ(picture.At(50, 75), kGreen) << label;
    } else {
      EXPECT_EQ(picture.At(50, 70), c.box) << label;
    }
    if (c.options.find("--base-url") != std::string::npos) {
      EXPECT_EQ(server_.RequestCount("/base/green.svg"), 1) << "the picture at the base address";
    }
  }
  // URL '-' in a batch is refused: standard input is the list.
  const ShellRun batch = Shell("printf '%s\\n' '- x.png' | " + Command() + " --batch -");
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("URL '-' is for one page"), std::string::npos) << batch.err;
}

// The first screen, a rectangle and a transparent background, by size and
// by content.
TEST_F(CommandOptionsTest, PartsOfThePageAndATransparentBackground) {
  // 300 px wide: 200 px red, 200 px blue, 200 px green, then a white tail.
  server_.AddPage("/parts.html", "text/html",
                  "<!doctype html><body style='margin:0'>"
                  "<div style='height:200px;background:#f00'></div>"
                  "<div style='height:200px;background:#00f'></div>"
                  "<div style='height:200px;background:#0f0'></div>"
                  "<div style='height:400px'></div></body>");
  server_.AddPage("/bare.html", "text/html",
                  "<!doctype html><body style='margin:0'>"
                  "<div style='margin-left:20px;width:40px;height:40px;background:#f00'></div>"
                  "</body>");
  const std::string parts = Quote(server_.Url("/parts.html"));
  struct Case {
    std::string args;
    std::string file;
    int width;
    int height;
    std::vector<std::pair<std::pair<int, int>, Rgba>> pixels;
  };
  const Case cases[] = {
      {"--width 300 --height 250", "whole.png", 300, 1000, {{{10, 10}, kRed}, {{10, 999}, kWhite}}},
      {"--width 300 --height 250 --viewport-only",
       "screen.png",
       300,
       250,
       {{{150, 199}, kRed}, {{150, 200}, kBlue}, {{150, 249}, kBlue}}},
      {"--width 300 --height 250 --viewport-only --margin 5",
       "screen-margin.png",
       310,
       260,
       {{{2, 2}, kWhite}, {{10, 10}, kRed}}},
      {"--width 300 --clip 10,190,50,30",
       "clip.png",
       50,
       30,
       {{{0, 0}, kRed}, {{49, 9}, kRed}, {{0, 10}, kBlue}, {{49, 29}, kBlue}}},
      // A rectangle past the page's end keeps the part on the page.
      {"--width 300 --clip 250,950,100,100", "edge.png", 50, 50, {{{0, 0}, kWhite}}},
      {"--width 300 --clip 0,390,300,20 --scale 2",
       "clip2.png",
       600,
       40,
       {{{0, 19}, kBlue}, {{599, 20}, kGreen}}},
  };
  for (const auto& c : cases) {
    const ShellRun run = Capture(c.args + " " + parts + " " + Quote(Dir() / c.file));
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    const Picture picture = ExpectPicture(Dir() / c.file);
    ASSERT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(c.width, c.height))
        << c.args;
    for (const auto& [where, colour] : c.pixels) {
      EXPECT_EQ(picture.At(where.first, where.second), colour)
          << c.args << " at " << where.first << "," << where.second;
    }
  }
  // A rectangle wholly outside the page fails, naming the page's size.
  const ShellRun outside =
      Capture("--width 300 --clip 0,5000,10,10 " + parts + " " + Quote(Dir() / "out.png"));
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("잘라 낼 부분이 페이지 밖에 있습니다"), std::string::npos)
      << outside.err;
  EXPECT_NE(outside.err.find("300 x 1000 page"), std::string::npos) << outside.err;

  // Where the page paints nothing the picture is transparent, in PNG and in
  // WebP; the painted square stays opaque, and so does a page's own
  // background without the option.
  const std::string bare = Quote(server_.Url("/bare.html"));
  for (const char* file : {"clear.png", "clear.webp"}) {
    const std::string extra = std::string(file).ends_with(".webp") ? "--lossless " : "";
    ASSERT_EQ(Capture(extra + "--omit-background --width 100 --height 60 --margin 4 " + bare + " " +
                      Quote(Dir() / file))
                  .status,
              0);
    const Picture picture = ExpectPicture(Dir() / file);
    ASSERT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(108, 68)) << file;
    // Transparent: no opacity (what colour lies under it is the format's).
    EXPECT_EQ(picture.At(0, 0).a, 0) << file;
    EXPECT_EQ(picture.At(10, 10).a, 0) << file;
    EXPECT_EQ(picture.At(107, 67).a, 0) << file;
    EXPECT_EQ(picture.At(40, 20), kRed) << file;
  }
  ASSERT_EQ(Capture("--width 100 --height 60 " + bare + " " + Quote(Dir() / "opaque.png")).status,
            0);
  EXPECT_EQ(ExpectPicture(Dir() / "opaque.png").At(0, 0), kWhite);
}

// WebP, decoded back with libwebp: lossless gives the PNG's pixels, lossy
// follows --quality, standard output takes --format webp, and a page past
// WebP's side is refused with the limit in the message.
TEST_F(CommandOptionsTest, WebpDecodedBack) {
  const std::string blocks = Quote(server_.Url("/fixtures/blocks.html"));
  ASSERT_EQ(Capture("--width 1000 " + blocks + " " + Quote(Dir() / "b.png")).status, 0);
  ASSERT_EQ(Capture("--width 1000 --lossless " + blocks + " " + Quote(Dir() / "b.webp")).status, 0);
  const Picture png = ExpectPicture(Dir() / "b.png");
  const Picture lossless = ExpectPicture(Dir() / "b.webp");
  ASSERT_EQ(std::make_pair(lossless.width, lossless.height), std::make_pair(1000, 3000));
  EXPECT_TRUE(lossless.rgba == png.rgba) << "the lossless WebP's pixels differ from the PNG's";

  // Lossy: every pixel near the PNG's, nearer at a higher quality.
  std::vector<double> errors;
  for (int quality : {20, 95}) {
    const fs::path file = Dir() / ("q" + std::to_string(quality) + ".webp");
    ASSERT_EQ(Capture("--width 1000 --quality " + std::to_string(quality) + " " + blocks + " " +
                      Quote(file))
                  .status,
              0);
    const Picture lossy = ExpectPicture(file);
    ASSERT_EQ(std::make_pair(lossy.width, lossy.height), std::make_pair(1000, 3000));
    double sum = 0;
    for (size_t i = 0; i < lossy.rgba.size(); ++i) sum += std::abs(lossy.rgba[i] - png.rgba[i]);
    errors.push_back(sum / static_cast<double>(lossy.rgba.size()));
    // Inside each block the colour survives, close enough.
    for (const auto& block : test::BlocksPageLayout()) {
      const Rgba got = lossy.At(block.x + block.width / 2, block.y + block.height / 2);
      EXPECT_LE(std::abs(got.r - block.color.r) + std::abs(got.g - block.color.g) +
                    std::abs(got.b - block.color.b),
                24)
          << "quality " << quality << " at block " << block.x << "," << block.y << ": " << got;
    }
  }
  EXPECT_LT(errors[1], errors[0]) << "quality 95 should come nearer the page than 20";
  EXPECT_GT(errors[0], 0) << "a lossy picture that loses nothing";

  const ShellRun piped =
      Capture("--format webp --width 1000 " + blocks + " - > " + Quote(Dir() / "piped.bin"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ExpectPicture(Dir() / "piped.bin").width, 1000);

  // 16,384 px tall: one more than WebP holds.
  const ShellRun tall = Capture("--width 100 " + Quote(server_.Url("/stripes?w=100&h=16384")) +
                                " " + Quote(Dir() / "tall.webp"));
  EXPECT_EQ(tall.status, 1);
  EXPECT_NE(tall.err.find("WebP로 저장할 수 없습니다"), std::string::npos) << tall.err;
  EXPECT_NE(tall.err.find("16,383"), std::string::npos) << tall.err;
  EXPECT_FALSE(fs::exists(Dir() / "tall.webp"));
  // A part of so tall a page is held to WebP's side by its own size.
  const ShellRun part =
      Capture("--width 100 --clip 0,19000,100,200 " + Quote(server_.Url("/stripes?w=100&h=20000")) +
              " " + Quote(Dir() / "part.webp"));
  ASSERT_EQ(part.status, 0) << part.err;
  const Picture stripe = ExpectPicture(Dir() / "part.webp");
  EXPECT_EQ(std::make_pair(stripe.width, stripe.height), std::make_pair(100, 200));
}

// Each device's view, read back from the page: viewport, scale, agent,
// touch; and the layout width its meta viewport gives.
TEST_F(CommandOptionsTest, EveryDeviceAsThePageSeesIt) {
  server_.AddPage("/device.html", "text/html",
                  std::string("<!doctype html><head><meta name=viewport "
                              "content='width=device-width, initial-scale=1'></head>"
                              "<body style='margin:0'>") +
                      kReportScript + "</body>");
  server_.AddPage("/desktop.html", "text/html", "<!doctype html><body style='margin:0'>x</body>");
  // What the page sees once it is ready to be measured: --javascript runs
  // then, and its promise is awaited.
  const std::string report_width = "--javascript \"fetch('/report?width=' + innerWidth)\" ";
  const ShellRun list = Capture("--list-devices");
  ASSERT_EQ(list.status, 0);
  const auto names = Lines(list.out);
  ASSERT_GE(names.size(), 5u);
  for (const std::string& line : names) {
    const std::string name = line.substr(0, line.find(' '));
    int width = 0, height = 0, scale = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + name.size(), " %d x %d scale %d", &width, &height, &scale),
              3)
        << line;
    server_.ClearRequests();
    const fs::path out = Dir() / (name + ".png");
    const ShellRun run =
        Capture("--device " + name + " " + Quote(server_.Url("/device.html")) + " " + Quote(out));
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    auto seen = LastReport(server_);
    EXPECT_EQ(seen["width"], std::to_string(width)) << name;
    EXPECT_EQ(seen["height"], std::to_string(height)) << name;
    EXPECT_EQ(seen["scale"], std::to_string(scale)) << name;
    EXPECT_EQ(seen["touch"], "5") << name;
    EXPECT_EQ(seen["touchstart"], "true") << name;
    EXPECT_EQ(seen["coarse"], "true") << name;
    EXPECT_TRUE(seen["agent"].find("Mobile") != std::string::npos ||
                seen["agent"].find("Android") != std::string::npos)
        << name << ": " << seen["agent"];
    const auto requests = RequestsFor(server_, "/device.html");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), seen["agent"]) << name;
    const Picture picture = ExpectPicture(out);
    EXPECT_EQ(picture.width, width * scale) << name;
    EXPECT_EQ(picture.height, height * scale) << name;
  }
  // A page without a meta viewport is laid out at 980 CSS pixels, as a phone
  // does; --width given beside the device wins over both.
  server_.ClearRequests();
  ASSERT_EQ(Capture(report_width + "--device iphone-se --scale 1 " +
                    Quote(server_.Url("/desktop.html")) + " " + Quote(Dir() / "desktop.png"))
                .status,
            0);
  EXPECT_EQ(LastReport(server_)["width"], "980");
  EXPECT_EQ(ExpectPicture(Dir() / "desktop.png").width, 980);
  server_.ClearRequests();
  ASSERT_EQ(Capture(report_width + "--device iphone-se --scale 1 --width 500 " +
                    Quote(server_.Url("/desktop.html")) + " " + Quote(Dir() / "wide.png"))
                .status,
            0);
  EXPECT_EQ(LastReport(server_)["width"], "500");
  // Without a device no touch is shown.
  server_.ClearRequests();
  ASSERT_EQ(Capture(Quote(server_.Url("/device.html")) + " " + Quote(Dir() / "plain.png")).status,
            0);
  EXPECT_EQ(LastReport(server_)["touch"], "0");
  EXPECT_EQ(LastReport(server_)["width"], "1280");
}

// A JSON Lines batch: each line's options for its page only, a bad line
// failing alone with its number, the summary line on a pipe, --quiet and
// --verbose.
TEST_F(CommandOptionsTest, JsonLinesBatchWithOptionsOfEachLine) {
  server_.AddPage("/lang.html", "text/html", std::string("<body>") + kReportScript + "</body>");
  const std::string blocks = server_.Url("/fixtures/blocks.html");
  const std::string lang = server_.Url("/lang.html");
  const fs::path list = Dir() / "list.jsonl";
  test::WriteFileBytes(
      list, "{\"url\": \"" + blocks + "\", \"output\": \"" + (Dir() / "a.png").string() +
                "\", \"width\": 1000}\n"
                "{\"url\": \"" +
                blocks + "\", \"output\": \"" + (Dir() / "b.webp").string() +
                "\", \"width\": 1000, \"clip\": \"0,0,500,300\", \"lossless\": true}\n"
                "{\"url\": \"" +
                lang + "\", \"output\": \"" + (Dir() / "c.png").string() +
                "\", \"locale\": \"ko-KR\", \"cookie\": [\"one=1\", \"two=2\"]}\n"
                "{\"url\": \"" +
                blocks + "\", \"output\": \"" + (Dir() / "d.png").string() +
                "\", \"quality\": 500}\n" + lang + " " + (Dir() / "e.png").string() + "\n");
  const ShellRun run = Capture("--width 200 --batch " + Quote(list.string()));
  EXPECT_EQ(run.status, 1) << run.err;
  // Line 1's width, line 2's clip and lossless WebP, the default width again
  // on the plain line after them.
  EXPECT_EQ(ExpectPicture(Dir() / "a.png").width, 1000);
  const Picture clip = ExpectPicture(Dir() / "b.webp");
  EXPECT_EQ(std::make_pair(clip.width, clip.height), std::make_pair(500, 300));
  EXPECT_EQ(clip.At(250, 150), kRed);
  EXPECT_EQ(ExpectPicture(Dir() / "e.png").width, 200);
  // Line 3's language and cookies went with line 3's requests alone.
  std::vector<test::Request> pages = RequestsFor(server_, "/lang.html");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Header("Accept-Language").rfind("ko-KR", 0), 0u);
  EXPECT_EQ(pages[0].Header("Cookie"), "one=1; two=2");
  EXPECT_EQ(pages[1].Header("Accept-Language").rfind("en-US", 0), 0u)
      << pages[1].Header("Accept-Language");
  EXPECT_EQ(pages[1].Header("Cookie"), "-");
  EXPECT_FALSE(fs::exists(Dir() / "d.png"));
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind("tolvane-capture: " + blocks +
                               ": 목록 4번째 줄: --quality 값이 올바르지 않습니다: '500'",
                           0),
            0u)
      << lines[0];
  // Without a terminal, a summary line all the same.
  EXPECT_EQ(lines[1].rfind("4 saved, 1 failed, ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" pages/s"), std::string::npos) << lines[1];

  // --quiet: the failure only; --verbose: a line for every picture, with
  // its times.
  const ShellRun quiet = Capture("--quiet --width 200 --batch " + Quote(list.string()));
  EXPECT_EQ(quiet.status, 1);
  ASSERT_EQ(Lines(quiet.err).size(), 1u) << quiet.err;
  EXPECT_NE(quiet.err.find("목록 4번째 줄"), std::string::npos);
  const ShellRun verbose = Capture("--verbose --width 200 --batch " + Quote(list.string()));
  EXPECT_EQ(verbose.status, 1);
  size_t pictures = 0;
  for (const std::string& line : Lines(verbose.err)) {
    if (line.find(" pixels, ") != std::string::npos && line.find(", load ") != std::string::npos &&
        line.find(", encode and write ") != std::string::npos) {
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 4u) << verbose.err;
}

// A file that cannot be written is named, with what is wrong with it.
TEST_F(CommandOptionsTest, MessagesAboutAFileNameTheFile) {
  const std::string url = Quote(server_.Url("/fixtures/blocks.html"));
  struct Case {
    std::string file;
    std::string part;
  };
  const Case cases[] = {
      {"/proc/tolvane.png", "/proc/tolvane.png: 이 폴더에는 파일을 만들 수 없습니다."},
      {(Dir() / "no-such-folder" / "x.png").string(),
       (Dir() / "no-such-folder" / "x.png").string() + ": 저장할 폴더가 없습니다."},
  };
  for (const auto& c : cases) {
    const ShellRun run = Capture("--width 300 " + url + " " + Quote(c.file));
    EXPECT_EQ(run.status, 1) << c.file;
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("tolvane-capture: " + c.part, 0), 0u) << lines[0];
  }
}

}  // namespace
}  // namespace tolvane

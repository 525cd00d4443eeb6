#pragma once
// A local HTTP server that tests and benchmarks load pages from.
//
// It listens on 127.0.0.1 on a port the kernel picks and runs in a thread of
// its own with its own main context, so it keeps answering while the test's
// thread is blocked or iterating its own loop. Every response carries
// "Cache-Control: no-store", so the engine fetches again on every load.
//
// Routes a test adds (exact path match, the query is ignored) come first. The
// built-in routes are:
//   /color/RRGGBB.png?w=W&h=H&delay=MS
//       a W x H (default 10 x 10) PNG of the one opaque colour #RRGGBB.
//   /font/NAME.ttf?delay=MS
//       the TrueType file NAME.ttf found under /usr/share/fonts, as font/ttf;
//       e.g. DejaVuSerif-Bold (fonts-dejavu-core) or NanumGothic (fonts-nanum).
//   /stripes?w=W&h=H&band=B
//       an HTML page whose body is exactly W x H px (default 1000 x 3000) made
//       of horizontal bands B px high (default 100; the last one may be
//       shorter); band i, counted from 0 at the top, has StripeColor(i).
//   /fixtures/FILE
//       FILE from the fixtures directory (tests/fixtures by default).
// `delay` holds the response back for that many milliseconds. Anything else
// is 404; malformed parameters are 400.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Rgb.h"

namespace tolvane::test {

// The colour of band `index` on a /stripes page:
//   rgb((37 i) mod 256, (91 i) mod 256, (53 i + 101 floor(i / 256)) mod 256).
// Neighbouring bands differ by at least 37 in red, and no two bands of the
// first 65536 share a colour, so a seam, a repeated or a missing band shows.
Rgb StripeColor(int index);

// One solid rectangle of tests/fixtures/blocks.html, in page pixels.
struct Block {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Rgb color;
};

// blocks.html: a body of exactly kBlocksPageWidth x kBlocksPageHeight px tiled
// by BlocksPageLayout(), top row first and left to right; the html element
// behind it is kBlocksPageBackground, a colour no block uses.
inline constexpr int kBlocksPageWidth = 1000;
inline constexpr int kBlocksPageHeight = 3000;
inline constexpr Rgb kBlocksPageBackground{255, 255, 255};
std::span<const Block> BlocksPageLayout();

// delayed-images.html: a body of exactly kDelayedImagesPageWidth x
// kDelayedImagesPageHeight px on #ffffff, with the pictures of
// DelayedImagesLayout() (each a /color/ picture of its block's colour and
// size), which the server holds back kDelayedImagesDelayMs each.
inline constexpr int kDelayedImagesPageWidth = 1000;
inline constexpr int kDelayedImagesPageHeight = 800;
inline constexpr int kDelayedImagesDelayMs = 1500;
std::span<const Block> DelayedImagesLayout();

// One request the server received, in the order they arrived.
struct Request {
  std::string method;
  std::string path;   // as the server saw it (dot segments resolved), no query
  std::string query;  // without the '?'; empty when there was none
  // The request's headers as they came, names as the client wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the header `name` (any case), or "-" when it did not come.
  std::string Header(std::string_view name) const;
};

// How a route asks for credentials (RequireAuth).
enum class AuthScheme { kBasic, kDigest };

// Whether the server speaks HTTP, or HTTPS with a certificate that no
// authority signed (made with openssl when the server starts).
enum class Transport { kHttp, kSelfSignedHttps };

class FixtureServer {
 public:
  // tests/fixtures in the source tree.
  static std::filesystem::path DefaultFixturesDir();
  // A port on 127.0.0.1 that was bound a moment ago and is closed now, so a
  // connection to it is refused. Throws std::runtime_error when none can be had.
  static int ClosedPort();

  // Starts the server; returns once it is listening. Throws
  // std::runtime_error when it cannot listen.
  explicit FixtureServer(std::filesystem::path fixtures_dir = DefaultFixturesDir(),
                         Transport transport = Transport::kHttp);
  // Closes every connection, including responses still in flight, and joins
  // the server's thread.
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" (or "https://...") followed by `path` ("/" is
  // added in front when `path` does not start with one).
  std::string Url(std::string_view path = "/") const;
  // The same, on the host `host` ("localhost"): the same server, reached by
  // another name, which the engine treats as another site.
  std::string UrlOn(std::string_view host, std::string_view path = "/") const;

  // The methods below may be called from any thread at any time; a route
  // added for a path that already has one replaces it.

  // `body` as `content_type`, sent `delay_ms` after the request arrived.
  void AddPage(std::string path, std::string content_type, std::string body, int delay_ms = 0);
  // Headers (chunked) and, for text/html, a first piece of a page, then
  // nothing more: the response never completes while the server lives.
  void AddNeverEnding(std::string path, std::string content_type);
  // 302 Found to `to`; a relative `to` is resolved against the request's URL.
  void AddRedirect(std::string path, std::string to);
  // `body` as application/octet-stream with "Content-Disposition: attachment",
  // which the engine treats as a download rather than a page.
  void AddDownload(std::string path, std::string body = "tolvane download\n");
  // Every path starting with `path_prefix` answers 401 until a request
  // carries `user` and `password` for `scheme` (realm "tolvane"); with
  // them it is served as usual.
  void RequireAuth(std::string path_prefix, std::string user, std::string password,
                   AuthScheme scheme);

  // Every request answered, in the order they came; those an auth domain
  // turned away (401) too, once answered.
  std::vector<Request> Requests() const;
  // How many requests had a path starting with `path_prefix`.
  int RequestCount(std::string_view path_prefix) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::test

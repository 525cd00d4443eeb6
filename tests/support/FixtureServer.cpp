// The fixture server: a SoupServer on a thread of its own. Everything that
// touches the SoupServer and its messages runs on that thread; the public
// methods only touch the route table and the request log, under the mutex.
#include "tests/support/FixtureServer.h"

#include <arpa/inet.h>
#include <cairo.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/GObjectPtr.h"

namespace tolvane::test {

namespace {

// Ten rows of 300 px tile a 1000 x 3000 body without gaps or overlap; the row at 2100, for one, is
// 200 + 200 + 200 + 400 wide. Pixel checks take their expected colours from this table, so a
// change here has to go with the page it describes.
constexpr std::array kBlocks = {
    Block{0, 0, 500, 300, {0xff, 0x00, 0x00}},      Block{500, 0, 500, 300, {0x00, 0xff, 0x00}},
    Block{0, 300, 250, 300, {0x00, 0x00, 0xff}},    Block{250, 300, 750, 300, {0xff, 0xff, 0x00}},
    Block{0, 600, 750, 300, {0xff, 0x00, 0xff}},    Block{750, 600, 250, 300, {0x00, 0xff, 0xff}},
    Block{0, 900, 300, 300, {0x80, 0x00, 0x00}},    Block{300, 900, 400, 300, {0x00, 0x80, 0x00}},
    Block{700, 900, 300, 300, {0x00, 0x00, 0x80}},  Block{0, 1200, 100, 300, {0x80, 0x80, 0x00}},
    Block{100, 1200, 900, 300, {0x80, 0x00, 0x80}}, Block{0, 1500, 900, 300, {0x00, 0x80, 0x80}},
    Block{900, 1500, 100, 300, {0xff, 0x80, 0x00}}, Block{0, 1800, 500, 300, {0x00, 0x00, 0x00}},
    Block{500, 1800, 500, 300, {0x80, 0x80, 0x80}}, Block{0, 2100, 200, 300, {0xff, 0x00, 0x80}},
    Block{200, 2100, 200, 300, {0x80, 0xff, 0x00}}, Block{400, 2100, 200, 300, {0x00, 0x80, 0xff}},
    Block{600, 2100, 400, 300, {0x80, 0x00, 0xff}}, Block{0, 2400, 600, 300, {0x00, 0xff, 0x80}},
    Block{600, 2400, 400, 300, {0xff, 0x80, 0x80}}, Block{0, 2700, 330, 300, {0x40, 0x40, 0x00}},
    Block{330, 2700, 330, 300, {0x00, 0x40, 0x40}}, Block{660, 2700, 340, 300, {0x40, 0x00, 0x40}},
};

constexpr std::array kDelayedImages = {
    Block{0, 0, 400, 300, {0xff, 0x00, 0x00}},
    Block{500, 400, 300, 200, {0x00, 0x00, 0xff}},
};

// Limits on generated content, so a typo in a test cannot eat the machine.
constexpr int kMaxPngSide = 20000;
// Needed beside the side limit: 20000 x 20000 passes that one but is 400,000,000 pixels, far over
// the 67,108,864 allowed here, which already take 256 MiB at four bytes each.
constexpr long long kMaxPngPixels = 64LL * 1024 * 1024;
constexpr int kMaxStripesWidth = 100000;
constexpr int kMaxStripesHeight = 1000000;
// Ten minutes. A ?delay= above this is refused by DelayFromQuery, while AddPage clamps its
// argument to it.
constexpr int kMaxDelayMs = 10 * 60 * 1000;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kNeverEndingFirstChunk =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>never ending</title></head>"
    "<body><p>This page never finishes loading.</p>\n";

// Selects the branch of HandleRoute that answers a registered path.
enum class RouteKind { kPage, kNeverEnding, kRedirect, kDownload };

// One registered answer. Which fields count depends on the kind: location is read for redirects,
// delay_ms for pages, body for pages and downloads. A never-ending route uses its content type
// alone.
struct Route {
  RouteKind kind = RouteKind::kPage;
  std::string content_type;
  std::string body;
  std::string location;
  int delay_ms = 0;
};

std::optional<int> ParseInt(std::string_view text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The parse must use up the whole text, so "12px" is refused along with empty text, a number too
  // large for int and a value outside min..max.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Takes exactly six hex digits in either case, without '#': "ff8000" gives {255, 128, 0}. Both
// characters of a pair have to be consumed, so "f-" fails instead of being read as 15.
std::optional<Rgb> ParseHexColor(std::string_view hex) {
  if (hex.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (size_t i = 0; i < 3; ++i) {
    std::string_view pair = hex.substr(i * 2, 2);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(pair.data(), pair.data() + 2, value, 16);
    if (ec != std::errc() || ptr != pair.data() + 2) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(value);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ContentTypeFor(const std::filesystem::path& path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", std::string(kHtml)},
      {".htm", std::string(kHtml)},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
  };
  // The lookup is by exact text, so ".PNG" is not found and falls back to
  // application/octet-stream.
  auto it = kTypes.find(path.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Cairo hands over the encoded file in pieces, so each one is appended to the string that the
// closure points to.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Pixels are written directly rather than painted, so the file holds exactly
// the asked colour whatever cairo's rounding.
std::optional<std::string> SolidPng(Rgb color, int width, int height) {
  const CairoSurfacePtr owned(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_t* surface = owned.get();
  // Cairo reports a failed creation through the surface's status and does not return null, so this
  // check has to come before the pixels are touched.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Cairo asks for a flush before its pixels are changed directly and for mark_dirty afterwards,
  // or it may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // RGB24 keeps a pixel in a native-endian 32-bit word with red in bits 16 to 23: {255, 128, 0}
  // becomes 0xffff8000.
  const std::uint32_t pixel = 0xff000000u | (std::uint32_t{color.r} << 16) |
                              (std::uint32_t{color.g} << 8) | std::uint32_t{color.b};
  for (int y = 0; y < height; ++y) {
    // The stride is in bytes and may exceed width * 4, so the row offset is added to the byte
    // pointer before the cast.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::fill(row, row + width, pixel);
  }
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendToString, &png);
  if (status != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

// Writes one div per band, coloured by StripeColor, so a test can work out the colour expected at
// a given height. Width, height and band must be positive; HandleStripes checks this.
std::string StripesHtml(int width, int height, int band) {
  std::string html;
  // An estimate that spares regrowth on tall pages: the header plus about 64 bytes a band. The
  // string still grows if it falls short.
  html.reserve(400 + static_cast<size_t>(height / band + 1) * 64);
  // snprintf cuts a longer line silently. The longest is the opening HTML comment, which stays
  // under 150 characters with the largest sizes HandleStripes accepts; lengthening that text needs
  // a larger buffer.
  char line[160];
  std::snprintf(line, sizeof line,
                "<!DOCTYPE html>\n<!-- A %d x %d px body of %d px bands; band i has\n"
                "     rgb((37i)%%256, (91i)%%256, (53i + 101*floor(i/256))%%256). -->\n",
                width, height, band);
  html += line;
  html += "<html><head><meta charset=\"utf-8\"><title>stripes</title><style>\n";
  std::snprintf(line, sizeof line,
                "html { background: #ffffff; }\nbody { margin: 0; width: %dpx; height: %dpx; }\n",
                width, height);
  html += line;
  html += "div { margin: 0; padding: 0; border: 0; }\n</style></head><body>\n";
  for (int top = 0, index = 0; top < height; top += band, ++index) {
    // The last band is cut to what remains: height 250 with band 100 gives 100, 100 and 50, so the
    // divs add up to the body's height.
    const int band_height = std::min(band, height - top);
    const Rgb c = StripeColor(index);
    std::snprintf(line, sizeof line, "<div style=\"height:%dpx;background:rgb(%d,%d,%d)\"></div>\n",
                  band_height, c.r, c.g, c.b);
    html += line;
  }
  html += "</body></html>\n";
  return html;
}

// Where /font/NAME.ttf comes from: NAME must be a plain file name.
std::optional<std::filesystem::path> FindFont(std::string_view name) {
  // Letters, digits, '-' and '_' leave no room for a slash or a dot, so the name cannot carry a
  // path or an extension of its own.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '_';
      })) {
    return std::nullopt;
  }
  const std::string file_name = std::string(name) + ".ttf";
  std::error_code ec;
  // The error_code overloads end the search instead of throwing, so a system without this folder
  // simply has no such font. The walk goes into subfolders and stops at the first file of that
  // name, in whatever order the directories list it.
  for (auto it = std::filesystem::recursive_directory_iterator(
           "/usr/share/fonts", std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == file_name && it->is_regular_file(ec)) return it->path();
  }
  return std::nullopt;
}

// The fixture a /fixtures/ path names, or nothing when it would leave the
// fixtures directory.
std::optional<std::filesystem::path> FixturePath(const std::filesystem::path& dir,
                                                 std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  // Unescaping comes before the checks, so "%2e%2e" is seen as "..". An escaped slash is listed as
  // illegal and makes the call return null, which keeps an escape from adding a path separator.
  const GCharPtr decoded(
      g_uri_unescape_segment(relative.data(), relative.data() + relative.size(), "/"));
  if (!decoded) return std::nullopt;
  std::filesystem::path rel(decoded.get());
  // Joining with an absolute path would discard dir altogether, so such a path is turned down
  // first.
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return dir / rel;
}

void SetText(SoupServerMessage* msg, guint status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  // The text is copied into the message and its length passed along, so the view needs no
  // terminating null.
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

void SetBody(SoupServerMessage* msg, const std::string& content_type, const std::string& body) {
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // The copy matters: callers pass strings local to their handler, while the body is sent after
  // the handler has returned, and possibly much later when Delay holds it back.
  soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

const char* QueryValue(GHashTable* query, const char* key) {
  // The table is null when the URL has no query; that counts as the key being absent.
  return query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
}

// Reads an integer query parameter; `fallback` when it is absent, nothing
// when it is malformed or out of range.
std::optional<int> QueryInt(GHashTable* query, const char* key, int fallback, int min, int max) {
  const char* value = QueryValue(query, key);
  // Absent and malformed must stay apart: "/stripes" takes the defaults, but "/stripes?w=abc"
  // gives nothing and ends as a 400 in the caller.
  if (value == nullptr) return fallback;
  return ParseInt(value, min, max);
}

}  // namespace

// Red and green repeat every 256 bands; the 101 * (index / 256) term shifts blue so that band 256
// is (0, 0, 101) and not black like band 0. Band 300 is (92, 164, 129). StripesHtml paints with
// this function, so page and expectation cannot drift apart.
Rgb StripeColor(int index) {
  return Rgb{static_cast<std::uint8_t>((37 * index) % 256),
             static_cast<std::uint8_t>((91 * index) % 256),
             static_cast<std::uint8_t>((53 * index + 101 * (index / 256)) % 256)};
}

std::span<const Block> BlocksPageLayout() { return kBlocks; }

std::span<const Block> DelayedImagesLayout() { return kDelayedImages; }

namespace {

// A certificate for 127.0.0.1 and localhost that no authority signed, made
// with openssl in a folder of its own, which is removed again.
GObjectPtr<GTlsCertificate> SelfSignedCertificate() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/tolvane-tls-XXXXXX";
  if (mkdtemp(folder) == nullptr)
    throw std::runtime_error("cannot make a folder for the certificate");
  const std::string key = std::string(folder) + "/key.pem";
  const std::string cert = std::string(folder) + "/cert.pem";
  // The key is left unencrypted (-nodes) so it can be loaded without a passphrase. Both the
  // address and localhost are listed as alternative names, so the name matches whichever of them a
  // URL uses and the missing authority is what remains to object to.
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "2",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        nullptr};
  gint status = 0;
  GError* raw = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, &status, &raw);
  GErrorPtr error(raw);
  GTlsCertificate* certificate = nullptr;
  // `ran` says that openssl was started; the wait status says whether it succeeded. Both are
  // needed before the files can be expected to exist.
  if (ran && g_spawn_check_wait_status(status, nullptr)) {
    GError* load_error = nullptr;
    certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &load_error);
    if (load_error) g_error_free(load_error);
  }
  // The certificate is in memory by now. Removing the folder before the check below means a
  // failure leaves nothing behind either.
  std::filesystem::remove_all(folder);
  if (certificate == nullptr) {
    throw std::runtime_error(std::string("cannot make a certificate with openssl") +
                             (error ? std::string(": ") + error->message : ""));
  }
  return GObjectPtr<GTlsCertificate>(certificate);
}

using Credentials = std::pair<std::string, std::string>;

// Basic sends the password itself, so it is compared directly. `data` is the Credentials object
// that RequireAuth gave to the domain.
gboolean CheckBasic(SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
                    gpointer data) {
  const auto* wanted = static_cast<const Credentials*>(data);
  return user && password && wanted->first == user && wanted->second == password;
}

// Digest never sends the password. The server supplies the hash of user, realm and password, and
// libsoup checks the client's answer against it; the realm therefore has to be the domain's own.
// Null refuses an unknown user. The returned string belongs to libsoup.
char* DigestFor(SoupAuthDomain* domain, SoupServerMessage*, const char* user, gpointer data) {
  const auto* wanted = static_cast<const Credentials*>(data);
  if (user == nullptr || wanted->first != user) return nullptr;
  return soup_auth_domain_digest_encode_password(user, soup_auth_domain_get_realm(domain),
                                                 wanted->second.c_str());
}

}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The view has no terminating null, so the lengths are compared before the bytes. Case is
    // ignored, as HTTP asks, and the first header of that name wins.
    if (key.size() == name.size() &&
        g_ascii_strncasecmp(key.c_str(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  // "-" tells a header that was not sent from one sent with an empty value.
  return "-";
}

// The state shared by the public object and the server thread. fixtures_dir and transport are set
// before the thread starts and not changed later; port is set by the constructor once Serve has
// reported it. These need no lock, while the route table and the log do.
struct FixtureServer::Impl {
  // A response held back by a delay: the message stays paused until the timer
  // fires, or is dropped if the connection goes away first.
  struct Delayed {
    Impl* impl;
    GObjectPtr<SoupServerMessage> msg;  // a reference of our own
    GSource* source = nullptr;          // attached to the server's context, not owned
    gulong finished_handler = 0;
  };

  std::filesystem::path fixtures_dir;
  Transport transport = Transport::kHttp;
  int port = 0;
  std::thread thread;

  // Owned and used by the server thread only (the loop is quit from outside,
  // which GLib allows).
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  // Held-back responses, owned here, found by the address their callbacks get.
  std::map<Delayed*, std::unique_ptr<Delayed>> delayed;

  // Mutable so that the const readers, Requests and RequestCount, can lock it.
  mutable std::mutex mutex;
  // std::less<> lets HandleRoute look up a string_view without building a string.
  std::map<std::string, Route, std::less<>> routes;
  std::vector<Request> requests;

  void Serve(std::promise<int>& started);
  void Handle(SoupServerMessage* msg, const char* path, GHashTable* query);
  // Adds the request to the log.
  void Note(SoupServerMessage* msg, std::string_view path);
  static void OnRequestFinished(SoupServer*, SoupServerMessage* msg, gpointer self);
  bool HandleRoute(SoupServerMessage* msg, std::string_view path);
  void HandleColor(SoupServerMessage* msg, std::string_view name, GHashTable* query);
  void HandleFont(SoupServerMessage* msg, std::string_view name, GHashTable* query);
  void HandleFixture(SoupServerMessage* msg, std::string_view relative);
  void HandleStripes(SoupServerMessage* msg, GHashTable* query);
  // Reads ?delay= and holds the response back that long. False (with a 400
  // set) when the parameter is malformed.
  bool DelayFromQuery(SoupServerMessage* msg, GHashTable* query);
  void Delay(SoupServerMessage* msg, int delay_ms);
  void Forget(Delayed* d);
  void AddRoute(std::string path, Route route);

  static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                        gpointer self);
  static gboolean OnDelayElapsed(gpointer data);
  static void OnDelayedFinished(SoupServerMessage*, gpointer data);
  static gboolean SignalStarted(gpointer data);
};

gboolean FixtureServer::Impl::OnDelayElapsed(gpointer data) {
  auto* d = static_cast<Delayed*>(data);
  // Forget first: unpausing may finish the message, whose "finished" handler
  // must no longer see `d`. The message itself stays alive on our reference.
  const auto msg = GObjectPtr<SoupServerMessage>::Ref(d->msg.get());
  d->source = nullptr;  // destroyed by returning G_SOURCE_REMOVE
  d->impl->Forget(d);
  // Status and body were set before Delay paused the message, so resuming it is enough to send the
  // answer.
  soup_server_message_unpause(msg.get());
  return G_SOURCE_REMOVE;
}

void FixtureServer::Impl::OnDelayedFinished(SoupServerMessage*, gpointer data) {
  // The client went away before the delay ran out.
  auto* d = static_cast<Delayed*>(data);
  // This destroys the timer too, so OnDelayElapsed cannot fire later with a `d` that no longer
  // exists.
  d->impl->Forget(d);
}

gboolean FixtureServer::Impl::SignalStarted(gpointer data) {
  auto* pending = static_cast<std::pair<std::promise<int>*, int>*>(data);
  // Wakes the constructor, which waits on the future. The source is removed after one run, since
  // setting a promise twice throws.
  pending->first->set_value(pending->second);
  return G_SOURCE_REMOVE;
}

void FixtureServer::Impl::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                                    GHashTable* query, gpointer self) {
  static_cast<Impl*>(self)->Handle(msg, path, query);
}

// The whole life of the server, run on its own thread: set up, listen, run the loop until the
// destructor quits it, then tear down. The outcome goes through `started` as either the port or an
// exception; a path that reported neither would leave the constructor waiting.
void FixtureServer::Impl::Serve(std::promise<int>& started) {
  context = g_main_context_new();
  // libsoup attaches its sockets to the thread's default context. Without this push they would go
  // to the global one, which this thread's loop does not run.
  g_main_context_push_thread_default(context);
  loop = g_main_loop_new(context, FALSE);
  GObjectPtr<GTlsCertificate> certificate;
  try {
    if (transport == Transport::kSelfSignedHttps) certificate = SelfSignedCertificate();
  } catch (...) {
    // An exception escaping a thread's function ends the process, so it is passed on for the
    // constructor to rethrow. Returning here skips the teardown at the end, which is why the loop
    // and the context are released on the spot.
    started.set_exception(std::current_exception());
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return;
  }
  server = certificate ? soup_server_new("tls-certificate", certificate.get(), nullptr)
                       : soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for all paths; Handle does its own dispatch.
  soup_server_add_handler(server, nullptr, OnRequest, this, nullptr);
  // Requests refused by an auth domain do not get to OnRequest, so this signal is the way they
  // reach the log.
  g_signal_connect(server, "request-finished", G_CALLBACK(OnRequestFinished), this);

  GError* error = nullptr;
  const auto listen = static_cast<SoupServerListenOptions>(
      SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // listen_local binds the loopback address only.
  if (soup_server_listen_local(server, 0, listen, &error)) {
    // Port 0 asked the system to pick a free port; the server's own URI tells which one it got.
    GSList* uris = soup_server_get_uris(server);
    const int bound_port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Report the port from inside the running loop, so the destructor's
    // quit can never come before the loop has started.
    // `pending` lives on this frame until the loop has run.
    std::pair<std::promise<int>*, int> pending(&started, bound_port);
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, SignalStarted, &pending, nullptr);
    g_source_attach(idle, context);
    // The context holds its own reference from the attach, so the idle source lives until it has
    // run.
    g_source_unref(idle);
    g_main_loop_run(loop);
  } else {
    const GErrorPtr owned(error);
    started.set_exception(std::make_exception_ptr(
        std::runtime_error(std::string("fixture server cannot listen: ") + owned->message)));
  }

  // Responses still held back stay paused; closing their connections below
  // ends them.
  while (!delayed.empty()) Forget(delayed.begin()->first);
  // The loop above disconnected the "finished" handlers first, so messages ended by this call do
  // not reach a Delayed that is gone.
  soup_server_disconnect(server);
  g_object_unref(server);
  server = nullptr;
  // Let the closed connections finish their pending operations.
  for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  // Released last: the server's sockets and the iterations above still needed the context.
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FixtureServer::Impl::Note(SoupServerMessage* msg, std::string_view path) {
  // The query is logged as sent, without the '?' and still escaped; a URL without one is logged as
  // an empty string.
  const char* raw_query = g_uri_get_query(soup_server_message_get_uri(msg));
  Request request{
      soup_server_message_get_method(msg), std::string(path), raw_query ? raw_query : "", {}};
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    request.headers.emplace_back(name, value);
  }
  // The entry is built before the lock is taken, so a test reading the log is held up for the push
  // alone.
  std::lock_guard lock(mutex);
  requests.push_back(std::move(request));
}

// Since this runs after the answer has been sent, a client may see its 401 slightly before the
// request shows up in the log.
void FixtureServer::Impl::OnRequestFinished(SoupServer*, SoupServerMessage* msg, gpointer self) {
  // A request an auth domain turned away never reached the handler; it is
  // noted here, once answered.
  if (g_object_get_data(G_OBJECT(msg), "tolvane-noted") != nullptr) return;
  // Other unmarked requests are left out; the mark checked above keeps a request that Handle
  // already logged from being counted twice.
  if (soup_server_message_get_status(msg) != SOUP_STATUS_UNAUTHORIZED) return;
  static_cast<Impl*>(self)->Note(msg, g_uri_get_path(soup_server_message_get_uri(msg)));
}

// Logs the request, then answers it: registered routes first, the built-in paths next, and 404 for
// the rest. The mark is set before anything else so that OnRequestFinished skips this message.
void FixtureServer::Impl::Handle(SoupServerMessage* msg, const char* path, GHashTable* query) {
  const std::string_view request_path = path ? path : "";
  g_object_set_data(G_OBJECT(msg), "tolvane-noted", GINT_TO_POINTER(1));
  Note(msg, request_path);
  // Keeps the client from answering a repeated load out of its cache, which would hide the request
  // from the log and bypass the delays.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                               "no-store");

  // Coming first, a registered route can replace a built-in path such as "/stripes".
  if (HandleRoute(msg, request_path)) return;

  constexpr std::string_view kColor = "/color/";
  constexpr std::string_view kFont = "/font/";
  constexpr std::string_view kFixtures = "/fixtures/";
  if (request_path.starts_with(kColor) && request_path.ends_with(".png")) {
    // The 4 is the length of ".png": "/color/ff0000.png" has 17 characters, and 17 - 7 - 4 leaves
    // the six of "ff0000". Prefix and suffix cannot overlap, since one ends in '/' and the other
    // starts with '.', so the subtraction does not go below zero; "/color/.png" gives an empty
    // name, which HandleColor refuses.
    HandleColor(msg, request_path.substr(kColor.size(), request_path.size() - kColor.size() - 4),
                query);
  } else if (request_path.starts_with(kFont) && request_path.ends_with(".ttf")) {
    HandleFont(msg, request_path.substr(kFont.size(), request_path.size() - kFont.size() - 4),
               query);
  } else if (request_path.starts_with(kFixtures)) {
    HandleFixture(msg, request_path.substr(kFixtures.size()));
  } else if (request_path == "/stripes") {
    HandleStripes(msg, query);
  } else {
    SetText(msg, SOUP_STATUS_NOT_FOUND, "no such fixture\n");
  }
}

bool FixtureServer::Impl::HandleRoute(SoupServerMessage* msg, std::string_view path) {
  Route route;
  {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end()) return false;
    // Copied so the lock can be dropped: a test may replace the route from its own thread while
    // this answer is being put together.
    route = it->second;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  switch (route.kind) {
    case RouteKind::kPage:
      SetBody(msg, route.content_type, route.body);
      // Delay must follow SetBody, because nothing fills in the message once the timer resumes it.
      Delay(msg, route.delay_ms);
      break;
    case RouteKind::kDownload: {
      SetBody(msg, route.content_type, route.body);
      std::string name = std::filesystem::path(path).filename().string();
      // The name is the last part of the path, so "/files/a.zip" downloads as "a.zip". A path
      // ending in '/' has no such part and needs this fallback.
      if (name.empty()) name = "download.bin";
      soup_message_headers_replace(headers, "Content-Disposition",
                                   ("attachment; filename=\"" + name + "\"").c_str());
      break;
    }
    case RouteKind::kRedirect:
      soup_server_message_set_redirect(msg, SOUP_STATUS_FOUND, route.location.c_str());
      break;
    case RouteKind::kNeverEnding: {
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
      soup_message_headers_set_content_type(headers, route.content_type.c_str(), nullptr);
      // Chunked encoding announces no length, so the client has to keep waiting for a final chunk.
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      // The first chunk is HTML, so other types send their headers and no body at all.
      if (route.content_type.starts_with("text/html")) {
        soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                                 kNeverEndingFirstChunk.data(), kNeverEndingFirstChunk.size());
      }
      // The body is never completed: once the chunk above is written the
      // message waits for more, until the server closes the connection.
      break;
    }
  }
  return true;
}

void FixtureServer::Impl::HandleColor(SoupServerMessage* msg, std::string_view name,
                                      GHashTable* query) {
  const std::optional<Rgb> color = ParseHexColor(name);
  const std::optional<int> width = QueryInt(query, "w", 10, 1, kMaxPngSide);
  const std::optional<int> height = QueryInt(query, "h", 10, 1, kMaxPngSide);
  // Missing values are ruled out before the product is formed, and the product is widened first:
  // 20000 * 20000 fits in an int, but a raised side limit might not.
  if (!color || !width || !height || static_cast<long long>(*width) * *height > kMaxPngPixels) {
    SetText(msg, SOUP_STATUS_BAD_REQUEST, "expected /color/RRGGBB.png?w=W&h=H&delay=MS\n");
    return;
  }
  std::optional<std::string> png = SolidPng(*color, *width, *height);
  if (!png) {
    SetText(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "cannot make the picture\n");
    return;
  }
  SetBody(msg, "image/png", *png);
  // A malformed delay replaces the picture with a 400, so the result needs no check here.
  DelayFromQuery(msg, query);
}

void FixtureServer::Impl::HandleFont(SoupServerMessage* msg, std::string_view name,
                                     GHashTable* query) {
  const std::optional<std::filesystem::path> file = FindFont(name);
  // A font that is found but cannot be opened ends in the same 404 as one that does not exist.
  const std::optional<std::string> data = file ? ReadWholeFile(*file) : std::nullopt;
  if (!data) {
    SetText(msg, SOUP_STATUS_NOT_FOUND, "no such font under /usr/share/fonts\n");
    return;
  }
  SetBody(msg, "font/ttf", *data);
  DelayFromQuery(msg, query);
}

void FixtureServer::Impl::HandleFixture(SoupServerMessage* msg, std::string_view relative) {
  const std::optional<std::filesystem::path> file = FixturePath(fixtures_dir, relative);
  std::error_code ec;
  const std::optional<std::string> data =
      file && std::filesystem::is_regular_file(*file, ec) ? ReadWholeFile(*file) : std::nullopt;
  if (!data) {
    SetText(msg, SOUP_STATUS_NOT_FOUND, "no such fixture file\n");
    return;
  }
  SetBody(msg, ContentTypeFor(*file), *data);
}

// Without parameters the page is 1000 x 3000 with 30 bands of 100 px. A band taller than the page
// gives one band of the page's height.
void FixtureServer::Impl::HandleStripes(SoupServerMessage* msg, GHashTable* query) {
  const std::optional<int> width = QueryInt(query, "w", 1000, 1, kMaxStripesWidth);
  const std::optional<int> height = QueryInt(query, "h", 3000, 1, kMaxStripesHeight);
  const std::optional<int> band = QueryInt(query, "band", 100, 1, kMaxStripesHeight);
  if (!width || !height || !band) {
    SetText(msg, SOUP_STATUS_BAD_REQUEST, "expected /stripes?w=W&h=H&band=B\n");
    return;
  }
  SetBody(msg, std::string(kHtml), StripesHtml(*width, *height, *band));
}

// Call it after the response is set: on success it only pauses the message, on failure it
// overwrites the status and body with a 400.
bool FixtureServer::Impl::DelayFromQuery(SoupServerMessage* msg, GHashTable* query) {
  const std::optional<int> delay_ms = QueryInt(query, "delay", 0, 0, kMaxDelayMs);
  if (!delay_ms) {
    SetText(msg, SOUP_STATUS_BAD_REQUEST, "delay must be milliseconds\n");
    return false;
  }
  Delay(msg, *delay_ms);
  return true;
}

// Holds back a response that is already complete. The Delayed it records ends in one of three
// ways, each through Forget: the timer fires, the client goes away, or the server shuts down. It
// must run on the server thread, which owns the map and the context.
void FixtureServer::Impl::Delay(SoupServerMessage* msg, int delay_ms) {
  // Without a delay the message is not paused, and libsoup sends it once the handler returns.
  if (delay_ms <= 0) return;
  soup_server_message_pause(msg);
  auto owned = std::make_unique<Delayed>(Delayed{this, GObjectPtr<SoupServerMessage>::Ref(msg)});
  Delayed* d = owned.get();
  // Without this handler, a client that hangs up early would leave the timer to resume a finished
  // message.
  d->finished_handler = g_signal_connect(msg, "finished", G_CALLBACK(OnDelayedFinished), d);
  d->source = g_timeout_source_new(static_cast<guint>(delay_ms));
  g_source_set_callback(d->source, OnDelayElapsed, d, nullptr);
  g_source_attach(d->source, context);
  // The context keeps the source alive, so d->source stays valid until the timer fires or Forget
  // destroys it.
  g_source_unref(d->source);
  // Moving the unique_ptr does not move the object, so the callbacks' `d` is still its address.
  // Both callbacks run on this thread, so neither can come before the entry is in the map.
  delayed.emplace(d, std::move(owned));
}

void FixtureServer::Impl::Forget(Delayed* d) {
  // Null when called from OnDelayElapsed, where GLib removes the source itself.
  if (d->source) g_source_destroy(d->source);
  // Has to precede the erase, which drops `d` and with it the reference to the message.
  g_signal_handler_disconnect(d->msg.get(), d->finished_handler);
  delayed.erase(d);  // `d` is gone from here on
}

void FixtureServer::Impl::AddRoute(std::string path, Route route) {
  // Request paths start with a slash, so "page" is stored as "/page"; otherwise HandleRoute would
  // not find it.
  if (!path.starts_with('/')) path.insert(0, 1, '/');
  std::lock_guard lock(mutex);
  // Registering a path again replaces its earlier answer, whatever kind that was.
  routes.insert_or_assign(std::move(path), std::move(route));
}

// Binds to port 0 on the loopback address, reads back the port the system chose and closes the
// socket without ever listening on it.
int FixtureServer::ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 &&
                     bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Closed before the throw, so a failed bind or getsockname does not leak the descriptor.
  if (fd >= 0) close(fd);
  if (!bound) throw std::runtime_error("cannot bind a port");
  return ntohs(address.sin_port);
}

std::filesystem::path FixtureServer::DefaultFixturesDir() { return TOLVANE_FIXTURES_DIR; }

FixtureServer::FixtureServer(std::filesystem::path fixtures_dir, Transport transport)
    : impl_(std::make_unique<Impl>()) {
  impl_->fixtures_dir = std::move(fixtures_dir);
  impl_->transport = transport;
  std::promise<int> started;
  std::future<int> port = started.get_future();
  // The thread starts after the fields it reads are set. `started` is passed by reference, and the
  // constructor stays here until Serve has reported through it.
  impl_->thread = std::thread([this, &started] { impl_->Serve(started); });
  try {
    // Blocks until the loop is running, so a constructed server already accepts requests, or
    // rethrows what Serve reported.
    impl_->port = port.get();
  } catch (...) {
    // Serve returns by itself after a failure. The join is still required, because destroying a
    // joinable std::thread ends the process.
    impl_->thread.join();
    throw;
  }
}

// Quits the loop, then waits for Serve's teardown. The Impl must outlive the thread, which works
// on it to the end.
FixtureServer::~FixtureServer() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
}

int FixtureServer::port() const { return impl_->port; }

std::string FixtureServer::Url(std::string_view path) const { return UrlOn("127.0.0.1", path); }

// The server listens on the IPv4 loopback address alone, so `host` has to be a name or address
// that leads there. The scheme follows the transport, and a missing leading slash is added, as
// AddRoute does for routes.
std::string FixtureServer::UrlOn(std::string_view host, std::string_view path) const {
  std::string url = impl_->transport == Transport::kSelfSignedHttps ? "https://" : "http://";
  url += std::string(host) + ":" + std::to_string(impl_->port);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

// Hands the work to the server thread and waits for it, so the paths under the prefix are
// protected by the time it returns. Requests turned away there are logged by OnRequestFinished and
// not by Handle.
void FixtureServer::RequireAuth(std::string path_prefix, std::string user, std::string password,
                                AuthScheme scheme) {
  struct Ask {
    Impl* impl;
    std::string prefix;
    Credentials credentials;
    AuthScheme scheme;
    std::promise<void> done;
  };
  // Lives on this frame while the other thread reads it, which the wait below makes possible.
  Ask ask{impl_.get(), std::move(path_prefix), {std::move(user), std::move(password)}, scheme, {}};
  std::future<void> added = ask.done.get_future();
  // Auth domains belong to the server, which lives on its own thread.
  g_main_context_invoke(
      impl_->context,
      [](gpointer data) -> gboolean {
        auto* ask = static_cast<Ask*>(data);
        // A heap copy, because the domain consults the credentials long after `ask` has gone. The
        // domain owns it and calls `forget` to delete it.
        auto* credentials = new Credentials(ask->credentials);
        const GDestroyNotify forget = [](gpointer c) { delete static_cast<Credentials*>(c); };
        SoupAuthDomain* domain = nullptr;
        if (ask->scheme == AuthScheme::kBasic) {
          domain = soup_auth_domain_basic_new("realm", "tolvane", nullptr);
          soup_auth_domain_basic_set_auth_callback(domain, CheckBasic, credentials, forget);
        } else {
          domain = soup_auth_domain_digest_new("realm", "tolvane", nullptr);
          soup_auth_domain_digest_set_auth_callback(domain, DigestFor, credentials, forget);
        }
        soup_auth_domain_add_path(domain, ask->prefix.c_str());
        soup_server_add_auth_domain(ask->impl->server, domain);
        // The server keeps its own reference to the domain, so ours can go.
        g_object_unref(domain);
        // This must stay the last use of `ask`: the waiting thread may return at once and take the
        // frame with it.
        ask->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &ask);
  added.wait();
}

// A negative delay becomes 0 and one above ten minutes becomes ten minutes. HandleRoute applies it
// to each request for the path.
void FixtureServer::AddPage(std::string path, std::string content_type, std::string body,
                            int delay_ms) {
  impl_->AddRoute(std::move(path), Route{RouteKind::kPage,
                                         std::move(content_type),
                                         std::move(body),
                                         {},
                                         std::clamp(delay_ms, 0, kMaxDelayMs)});
}

void FixtureServer::AddNeverEnding(std::string path, std::string content_type) {
  // The body stays empty because HandleRoute sends its own first chunk.
  impl_->AddRoute(std::move(path),
                  Route{RouteKind::kNeverEnding, std::move(content_type), {}, {}, 0});
}

void FixtureServer::AddRedirect(std::string path, std::string to) {
  impl_->AddRoute(std::move(path), Route{RouteKind::kRedirect, {}, {}, std::move(to), 0});
}

void FixtureServer::AddDownload(std::string path, std::string body) {
  // The generic binary type goes with the Content-Disposition header HandleRoute adds. A download
  // has no delay.
  impl_->AddRoute(std::move(path),
                  Route{RouteKind::kDownload, "application/octet-stream", std::move(body), {}, 0});
}

std::vector<Request> FixtureServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can go through it while new requests keep
  // arriving.
  return impl_->requests;
}

// Compares the start of the path, without the query: "/a" counts "/a", "/a/b" and "/abc" alike,
// and an empty prefix counts the whole log.
int FixtureServer::RequestCount(std::string_view path_prefix) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(
      impl_->requests.begin(), impl_->requests.end(),
      [&](const Request& r) { return std::string_view(r.path).starts_with(path_prefix); }));
}

// Empties the log but leaves the routes in place. A request still on its way is logged after this,
// so a test should let the page settle first.
void FixtureServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace tolvane::test

/*
 * Turns cookies from two kinds of text into the program's Cookie values: single lines in
 * Set-Cookie form, which libsoup parses, and whole tab-separated cookie files, which are split and
 * checked here by hand. For single lines a Domain attribute decides the path: with one the line
 * stands alone, without one the host of an address supplies the domain. CheckCookieLine runs the
 * same parse as CookieForPage but needs no page address, so a bad line can be refused early.
 */
#include "host/Cookies.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/GObjectPtr.h"
#include "host/Messages.h"

namespace tolvane::cli {
namespace {

struct SoupCookieDeleter {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;

// True when the Set-Cookie line names the attribute `name` ("domain").
bool HasAttribute(std::string_view line, std::string_view name) {
  // Starting at the first ';' skips the name=value pair, so a cookie that is itself called
  // "domain" does not count as having the attribute.
  size_t start = line.find(';');
  while (start != std::string_view::npos) {
    size_t end = line.find(';', start + 1);
    std::string_view part =
        line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    // The size test keeps the index in range, and the '=' must follow directly, so "domainx=1"
    // does not match "domain".
    if (part.size() > name.size() && part[name.size()] == '=' &&
        g_ascii_strncasecmp(part.data(), name.data(), name.size()) == 0) {
      return true;
    }
    start = end;
  }
  return false;
}

// Names the cookie by the text before the first '=' or ';': "sid=abc; Path=/" gives "sid", which
// keeps the value out of the message. npos is the largest size_t, so min ignores a character that
// is absent.
Error BadCookie(std::string_view line) {
  return messages::CookieWrong(
      std::string(line.substr(0, std::min(line.find('='), line.find(';')))));
}

Cookie FromSoup(SoupCookie* cookie) {
  Cookie out;
  out.name = soup_cookie_get_name(cookie);
  out.value = soup_cookie_get_value(cookie);
  out.domain = soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "";
  out.path = soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "/";
  out.secure = soup_cookie_get_secure(cookie);
  out.http_only = soup_cookie_get_http_only(cookie);
  // A session cookie has no expiry date, and expires then keeps Cookie's initial value.
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
    out.expires = g_date_time_to_unix(expires);
  }
  return out;
}

// The line parsed as a Set-Cookie header for a page at `origin` (null: the
// line names its Domain itself).
Result<Cookie> Parse(std::string_view line, GUri* origin) {
  const std::string text(line);
  const std::string name = text.substr(0, text.find('='));
  // A ';' before the first '=' means the pair itself has no '=': in "a; path=/" the name would
  // come out as "a; path".
  if (text.find('=') == std::string::npos || name.find(';') != std::string::npos ||
      name.find_first_not_of(" \t") == std::string::npos) {
    return BadCookie(line);
  }
  SoupCookiePtr cookie(soup_cookie_parse(text.c_str(), origin));
  if (!cookie || soup_cookie_get_domain(cookie.get()) == nullptr) return BadCookie(line);
  // A cookie for the page is for its whole host, not only the page's folder.
  if (!HasAttribute(line, "path")) soup_cookie_set_path(cookie.get(), "/");
  return FromSoup(cookie.get());
}

}  // namespace

Status CheckCookieLine(std::string_view line) {
  if (HasAttribute(line, "domain")) {
    TOLVANE_TRY(Parse(line, nullptr));
    return Ok{};
  }
  // Without Domain the parse needs some host to take the domain from; any will do, as the parsed
  // cookie is dropped.
  GUriPtr origin(g_uri_parse("https://example.org/", G_URI_FLAGS_NONE, nullptr));
  TOLVANE_TRY(Parse(line, origin.get()));
  return Ok{};
}

Result<Cookie> CookieForPage(const std::string& line, const std::string& uri) {
  if (HasAttribute(line, "domain")) return Parse(line, nullptr);
  GUriPtr origin(g_uri_parse(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
  // Addresses such as about:blank have no host that the cookie could belong to.
  if (!origin || g_uri_get_host(origin.get()) == nullptr || !*g_uri_get_host(origin.get())) {
    return messages::CookieNeedsHost();
  }
  return Parse(line, origin.get());
}

Result<std::vector<Cookie>> ParseCookieFile(std::string_view text, const std::string& name,
                                            long long now) {
  std::vector<Cookie> cookies;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before any line is skipped, so that messages give the line's true place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Cookie cookie;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    // Must be tested before the '#' of comments, or HttpOnly cookies would be skipped as comments.
    if (line.starts_with(kHttpOnly)) {
      cookie.http_only = true;
      line.remove_prefix(kHttpOnly.size());
    } else if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') {
      continue;
    }
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // Some writers leave the tab before an empty value out.
    if (fields.size() == 6) fields.emplace_back();
    if (fields.size() != 7) {
      return messages::CookieFileLineWrong(
          name, number,
          "seven fields separated by tabs: domain, subdomains, path, secure, "
          "expiry, name, value");
    }
    auto flag = [](const std::string& f) { return g_ascii_strcasecmp(f.c_str(), "TRUE") == 0; };
    auto known = [&flag](const std::string& f) {
      return flag(f) || g_ascii_strcasecmp(f.c_str(), "FALSE") == 0;
    };
    long long expires = 0;
    // from_chars stops at the first character that is not a digit, so "12x" leaves ptr short of
    // the field's end and is refused below, as are an empty or overflowing number.
    const auto [ptr, ec] =
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expires);
    std::string domain = fields[0];
    // Dropped here and put back by the subdomains field: ".example.org" with FALSE becomes
    // "example.org".
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    if (domain.empty() || fields[2].empty() || fields[2].front() != '/' || fields[5].empty() ||
        !known(fields[1]) || !known(fields[3]) || ec != std::errc() ||
        ptr != fields[4].data() + fields[4].size() || expires < 0) {
      return messages::CookieFileLineWrong(
          name, number,
          "a domain, TRUE or FALSE, a path from '/', TRUE or FALSE, whole seconds, "
          "a name and a value");
    }
    // Zero marks a session cookie and is kept. Expired cookies are left out only after the checks,
    // so a malformed line fails the whole file even when its date has passed.
    if (expires != 0 && expires <= now) continue;
    // The subdomains field decides: a domain cookie, or its host's alone.
    cookie.domain = flag(fields[1]) ? "." + domain : domain;
    cookie.path = fields[2];
    cookie.secure = flag(fields[3]);
    cookie.expires = expires;
    cookie.name = fields[5];
    cookie.value = fields[6];
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

}  // namespace tolvane::cli

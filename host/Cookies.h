#pragma once
// The cookies a page is loaded with: --cookie lines and --cookies files.

#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "web_view/Cookie.h"

namespace tolvane::cli {

// Checks a --cookie value before any page is known: "NAME=VALUE", or a
// Set-Cookie line ("NAME=VALUE; Domain=example.org; Path=/app; Secure").
Status CheckCookieLine(std::string_view line);

// The cookie `line` gives a page at `uri`: without a Domain it is the page's
// host's only, and without a Path it is for the whole host ("/"). A line
// without a Domain needs a page on a host (not a file).
Result<Cookie> CookieForPage(const std::string& line, const std::string& uri);

// The cookies of a cookies.txt file in the Netscape format that browsers'
// cookie exports and curl (-c) write: one cookie a line, seven fields
// separated by tabs (domain, subdomains TRUE/FALSE, path, secure TRUE/FALSE,
// expiry in seconds since 1970 or 0 for a cookie of the session, name,
// value), "#HttpOnly_" before the domain for an HTTP-only cookie, other lines
// starting with '#' and blank lines skipped. Cookies that expired before
// `now` are left out. A line of another shape fails, naming `name` and the
// line's number.
Result<std::vector<Cookie>> ParseCookieFile(std::string_view text, const std::string& name,
                                            long long now);

}  // namespace tolvane::cli

#pragma once
// A cookie a page is loaded with: the engine holds it as a browser holds the
// cookies a site set, and sends it with the requests it matches.

#include <string>

namespace tolvane {

struct Cookie {
  std::string name;
  std::string value;
  // A host ("example.org": that host only) or a domain (".example.org": it
  // and every host under it).
  std::string domain;
  std::string path = "/";
  bool secure = false;     // sent over https only
  bool http_only = false;  // out of the page's scripts' reach
  long long expires = 0;   // seconds since 1970; 0 for a cookie of the session
  bool operator==(const Cookie&) const = default;
};

}  // namespace tolvane

#include "app/SuggestedName.h"

#include <glib.h>

#include "app/NameRule.h"
#include "base/GObjectPtr.h"
#include "web_view/AddressText.h"

namespace tolvane {
namespace {

constexpr const char* kFallbackName = "tolvane";
// Far more than a folder holds; past it the name is offered as it is.
constexpr int kMaxNumber = 10000;

// The last segment of `path` that is not empty, percent-decoded when that
// gives valid UTF-8.
std::string LastSegment(const char* path) {
  std::string p = path != nullptr ? path : "";
  while (!p.empty() && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  std::string segment = slash == std::string::npos ? p : p.substr(slash + 1);
  GCharPtr decoded(g_uri_unescape_string(segment.c_str(), nullptr));
  if (decoded && g_utf8_validate(decoded.get(), -1, nullptr)) segment = decoded.get();
  // "." and ".." name folders, not a page.
  if (segment == "." || segment == "..") return {};
  return segment;
}

// A file name holds no "/" and no control characters; "." and ".." name
// folders, and a leading "." would hide the file.
std::string Sanitized(std::string name) {
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  return name;
}

bool Exists(const std::string& folder, const std::string& name) {
  GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  return g_file_test(path.get(), G_FILE_TEST_EXISTS) ||
         g_file_test(path.get(), G_FILE_TEST_IS_SYMLINK);
}

}  // namespace

std::string NameFromAddress(const std::string& address) {
  const auto first = address.find_first_not_of(" \t\r\n");
  const std::string trimmed =
      first == std::string::npos
          ? std::string()
          : address.substr(first, address.find_last_not_of(" \t\r\n") - first + 1);
  std::string host, segment;
  GUriPtr uri(g_uri_parse(AddressToUri(trimmed).c_str(),
                          GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED_PATH),
                          nullptr));
  if (uri) {
    if (const char* h = g_uri_get_host(uri.get())) host = h;
    segment = LastSegment(g_uri_get_path(uri.get()));
  }
  std::string name = host;
  if (!segment.empty()) name += (name.empty() ? "" : "-") + segment;
  name = Sanitized(name);
  if (name.empty()) name = kFallbackName;
  return ApplyJpgNameRule(name);
}

std::string FreeNameIn(const std::string& folder, const std::string& name) {
  if (!Exists(folder, name)) return name;
  // The number goes before ".jpg" or ".png", or at the end of a name with
  // neither.
  const bool ending_known = ApplySaveNameRule(name) == name;
  const std::string stem = ending_known ? name.substr(0, name.size() - 4) : name;
  const std::string ending = ending_known ? name.substr(name.size() - 4) : "";
  for (int n = 2; n <= kMaxNumber; ++n) {
    std::string numbered = stem + " (" + std::to_string(n) + ")" + ending;
    if (!Exists(folder, numbered)) return numbered;
  }
  return name;
}

}  // namespace tolvane

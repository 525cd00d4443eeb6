#include "web_view/AddressText.h"

#include <glib.h>

#include "base/GObjectPtr.h"

namespace tolvane {
namespace {

constexpr glong kKeptCharacters = 200;
// What 200 characters of UTF-8 take at most.
constexpr std::size_t kKeptBytes = 4 * kKeptCharacters;

// Replaces the password of every "scheme://user:password@host" in `text`.
std::string MaskPasswords(std::string text) {
  std::size_t at = text.find("://");
  while (at != std::string::npos) {
    const std::size_t authority = at + 3;
    // The authority ends where the path, query or fragment begins (or at a
    // space or quote, when the address is quoted in a sentence).
    std::size_t end = text.find_first_of("/?# \t\r\n'\"", authority);
    if (end == std::string::npos) end = text.size();
    std::size_t next = end;
    // The last '@' ends the user part, as browsers read it.
    const std::size_t user_end = text.rfind('@', end);
    if (user_end != std::string::npos && user_end >= authority && user_end < end) {
      const std::size_t colon = text.find(':', authority);
      if (colon < user_end && colon + 1 < user_end) {
        text.replace(colon + 1, user_end - colon - 1, "***");
        next = colon + 1 + 3;
      }
    }
    at = text.find("://", next);
  }
  return text;
}

}  // namespace

std::string AddressForMessage(const std::string& text) {
  // Masked before it is cut, so that a cut never leaves part of a password.
  const std::string masked = MaskPasswords(text);
  if (!g_utf8_validate(masked.data(), static_cast<gssize>(masked.size()), nullptr)) {
    return masked.substr(0, kKeptBytes);
  }
  if (g_utf8_strlen(masked.data(), static_cast<gssize>(masked.size())) <= kKeptCharacters) {
    return masked;
  }
  GCharPtr head(g_utf8_substring(masked.c_str(), 0, kKeptCharacters));
  return std::string(head.get()) + "…";
}

std::string AddressToUri(const std::string& address) {
  if (g_uri_peek_scheme(address.c_str()) != nullptr) return address;
  if (!address.empty() && address[0] == '/') {
    GCharPtr uri(g_filename_to_uri(address.c_str(), nullptr, nullptr));
    if (uri) return uri.get();
  }
  return "http://" + address;
}

std::string TrimAddress(const std::string& typed) {
  const auto first = typed.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsFileAddress(const std::string& typed) {
  const std::string address = TrimAddress(typed);
  if (address.empty()) return false;
  const char* scheme = g_uri_peek_scheme(AddressToUri(address).c_str());  // lower case
  return scheme != nullptr && std::string_view(scheme) == "file";
}

}  // namespace tolvane

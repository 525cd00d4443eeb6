#pragma once
// The service's bearer token (--token-file): read once at start, kept only
// as its digest, and compared with what a request carries in constant time.

#include <array>
#include <string>

#include "base/Result.h"

namespace tolvane::cli {

class AccessToken {
 public:
  // The token in `path`: its first line, without the spaces around it. The
  // file must be a regular file that other users can neither read nor
  // write (mode xx0, as ssh asks of a key; the owner's group may read it),
  // and the token is at least 16 characters of visible ASCII.
  static Result<AccessToken> FromFile(const std::string& path);

  // True when `authorization` (the request's Authorization header, or
  // null) is "Bearer TOKEN" with this token. The time taken does not depend
  // on how much of the token matches: both sides are compared as digests of
  // the same length, every byte looked at.
  bool Accepts(const char* authorization) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  explicit AccessToken(const Digest& digest) : digest_(digest) {}
  static Digest DigestOf(const std::string& text);

  Digest digest_;
};

}  // namespace tolvane::cli

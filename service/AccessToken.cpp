/*
 * Turns a token file into a SHA-256 digest and later checks request headers against it. FromFile
 * reads and vets the file, trims its first line and hashes it; Accepts strips the scheme and
 * spaces from a header and hashes the rest. Both go through DigestOf, so equal tokens give equal
 * digests.
 */
#include "service/AccessToken.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/GObjectPtr.h"

namespace tolvane::cli {
namespace {

// A token shorter than this is guessed too easily.
constexpr std::size_t kShortestToken = 16;
// A token file is small; more than this is some other file.
constexpr off_t kLargestFile = 4096;

Error Refused(const std::string& path, const std::string& why) {
  return MakeError(ErrorKind::kInvalidArgument, "--token-file " + path + ": " + why);
}

// Bytes of 0x80 and up fail whether char is signed (negative) or unsigned (above 0x7e).
bool Visible(char c) { return c > 0x20 && c < 0x7f; }

struct ChecksumDeleter {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using ChecksumPtr = std::unique_ptr<GChecksum, ChecksumDeleter>;

}  // namespace

Result<AccessToken> AccessToken::FromFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open until a writer comes; O_NOFOLLOW
  // makes a symbolic link fail here.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Refused(path, std::strerror(errno));
  struct stat status {};
  std::string text;
  // Asked of the descriptor, not the path, so the checks below describe the very file that is
  // read.
  const bool stated = fstat(fd, &status) == 0;
  if (stated && S_ISREG(status.st_mode) && status.st_size <= kLargestFile) {
    text.resize(static_cast<std::size_t>(status.st_size));
    const ssize_t n = read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  close(fd);
  if (!stated || !S_ISREG(status.st_mode)) return Refused(path, "not a regular file");
  if (status.st_size > kLargestFile) return Refused(path, "larger than a token file is");
  if ((status.st_mode & (S_IRWXO)) != 0) {
    return Refused(path, "other users may read or write it (chmod o-rwx, e.g. 0600 or 0640)");
  }
  std::string token = text.substr(0, text.find('\n'));
  const auto first = std::find_if(token.begin(), token.end(), Visible);
  // base() points just past the last visible character. With none, first is end() and last is
  // begin(), so the token becomes empty and fails the length check.
  const auto last = std::find_if(token.rbegin(), token.rend(), Visible).base();
  token = first < last ? std::string(first, last) : std::string();
  if (token.size() < kShortestToken || !std::all_of(token.begin(), token.end(), Visible)) {
    return Refused(path,
                   "its first line must be a token of at least 16 visible ASCII characters "
                   "without spaces (e.g. from: openssl rand -hex 32)");
  }
  return AccessToken(DigestOf(token));
}

AccessToken::Digest AccessToken::DigestOf(const std::string& text) {
  Digest digest{};
  ChecksumPtr checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  // In and out: the room in the buffer, then the bytes written, 32 for SHA-256.
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  return digest;
}

bool AccessToken::Accepts(const char* authorization) const {
  if (authorization == nullptr) return false;
  constexpr std::string_view kScheme = "bearer ";
  const std::string_view header(authorization);
  // "Bearer " alone is 7 characters and is refused here, as nothing follows the scheme.
  if (header.size() <= kScheme.size() ||
      g_ascii_strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0) {
    return false;
  }
  std::string_view given = header.substr(kScheme.size());
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  const Digest offered = DigestOf(std::string(given));
  unsigned char difference = 0;
  for (std::size_t i = 0; i < digest_.size(); ++i) {
    // A differing bit stays set: 0x5a against 0x5b leaves 0x01, whatever follows.
    difference = static_cast<unsigned char>(difference | (offered[i] ^ digest_[i]));
  }
  return difference == 0;
}

}  // namespace tolvane::cli

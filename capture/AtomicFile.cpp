#include "capture/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace tolvane {

namespace {

const char kNoFolder[] = "저장할 폴더가 없습니다.";
const char kNoPermission[] = "이 폴더에 쓸 권한이 없습니다.";
const char kFolderInTheWay[] = "같은 이름의 폴더가 있습니다.";
const char kWriteIncomplete[] = "파일을 끝까지 쓰지 못했습니다.";
const char kSaveFailed[] = "파일을 저장하지 못했습니다.";

// Longest file name most Linux file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

std::string ErrnoText(int err) { return std::strerror(err); }

// The message for a failure to create or rename a file in the folder.
Error FolderError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return MakeError(ErrorKind::kWrite, kNoFolder, ErrnoText(err));
    case EACCES:
    case EPERM:
    case EROFS:
      return MakeError(ErrorKind::kWrite, kNoPermission, ErrnoText(err));
    case EISDIR:
      return MakeError(ErrorKind::kWrite, kFolderInTheWay, ErrnoText(err));
    default:
      return MakeError(ErrorKind::kWrite, kSaveFailed, ErrnoText(err));
  }
}

Error WriteError(int err) { return MakeError(ErrorKind::kWrite, kWriteIncomplete, ErrnoText(err)); }

// A process over its file-size limit gets SIGXFSZ, which ends it by default.
// Ignored, the write fails with EFBIG instead and the user gets a message.
// A handler the program installed itself is left in place.
void IgnoreFileSizeSignalOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGXFSZ, &ignore, nullptr);
    }
  });
}

// Cuts `text` to at most `max_bytes` without splitting a UTF-8 character.
std::string Utf8Prefix(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters here; O_EXCL below catches any clash.
    static unsigned counter = 0;
    const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (i * 5));
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

// Creates a new, empty temporary file next to the target, like mkstemp, but
// opened with mode 0666 so the kernel applies the umask and the folder's
// default ACL exactly as for any newly created file (mkstemp's 0600 would
// need the umask, which a process cannot read without changing it).
Result<int> CreateTemporary(const std::string& folder, const std::string& base,
                            std::string* temp_path) {
  const std::string kept_base = Utf8Prefix(base, kMaxNameBytes - std::strlen("..XXXXXX.tmp"));
  int last_err = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = folder + "/." + kept_base + "." + RandomSuffix() + ".tmp";
    const int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    last_err = errno;
    if (last_err != EEXIST) break;
  }
  temp_path->clear();
  return FolderError(last_err);
}

Status WriteAll(int fd, const unsigned char* data, size_t size) {
  // Writes of at most 1 GiB: Linux never moves more than about 2 GiB at once.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  while (size > 0) {
    const ssize_t n = write(fd, data, std::min(size, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    if (n == 0) return WriteError(ENOSPC);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Ok{};
}

// Writes, flushes and closes the temporary file; closes `fd` in every case.
Status FillTemporary(int fd, const unsigned char* data, size_t size, const struct stat* old_target) {
  Status status = Ok{};
  if (old_target != nullptr && fchmod(fd, old_target->st_mode & 07777) != 0) {
    status = MakeError(ErrorKind::kWrite, kSaveFailed, ErrnoText(errno));
  }
  if (status.ok()) status = WriteAll(fd, data, size);
  if (status.ok() && fsync(fd) != 0) status = WriteError(errno);
  // close() is checked too: some file systems (NFS) report a failed write
  // only there. It is not retried on EINTR, as on Linux the descriptor is
  // already gone by then.
  if (close(fd) != 0 && status.ok()) status = WriteError(errno);
  return status;
}

// Best effort: makes the rename itself survive a crash.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Status WriteFileReplacing(const std::string& path, const unsigned char* data, size_t size) {
  if (size == 0 || data == nullptr) {
    return MakeError(ErrorKind::kInvalidArgument, "저장할 내용이 없습니다.", path);
  }
  if (path.empty()) {
    return MakeError(ErrorKind::kInvalidArgument, "저장할 파일 이름이 없습니다.");
  }
  IgnoreFileSizeSignalOnce();

  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  struct stat target {};
  bool target_exists = false;
  if (stat(path.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return FolderError(EISDIR);
    target_exists = true;
  } else if (errno != ENOENT) {
    return FolderError(errno);
  }
  // "folder/" names the folder itself, not a file in it.
  if (base.empty()) return FolderError(ENOENT);

  std::string temp_path;
  Result<int> fd = CreateTemporary(folder, base, &temp_path);
  if (!fd.ok()) return fd.error();

  Status status = FillTemporary(fd.value(), data, size, target_exists ? &target : nullptr);
  if (status.ok() && rename(temp_path.c_str(), path.c_str()) != 0) status = FolderError(errno);
  if (!status.ok()) {
    unlink(temp_path.c_str());
    return status;
  }
  SyncFolder(folder);
  return Ok{};
}

}  // namespace tolvane

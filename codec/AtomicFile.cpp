#include "codec/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "codec/Messages.h"

namespace tolvane {

namespace {

// Longest file name most Linux file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

std::string ErrnoText(int err) { return std::strerror(err); }

// The message for a failure to create or rename a file in the folder.
Error FolderError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return messages::NoFolder(ErrnoText(err));
    case EACCES:
    case EPERM:
    case EROFS:
      return messages::NoPermission(ErrnoText(err));
    case EISDIR:
      return messages::FolderInTheWay(ErrnoText(err));
    default:
      return messages::SaveFailed(ErrnoText(err));
  }
}

// The message for a failure to create a file in `folder`: one that is there
// but makes no files (/proc, /sys) says "no such file" all the same.
Error CreateError(int err, const std::string& folder) {
  struct stat st {};
  if (err == ENOENT && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return messages::CannotCreateInFolder(ErrnoText(err));
  }
  return FolderError(err);
}

Error WriteError(int err) { return messages::WriteIncomplete(ErrnoText(err)); }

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

// The hidden name a temporary file of `base` gets in `folder`:
// ".<base>.XXXXXX.tmp", the base cut so that the whole stays a valid name.
std::string HiddenName(const std::string& folder, const std::string& base) {
  const std::string kept_base = Utf8Prefix(base, kMaxNameBytes - std::strlen("..XXXXXX.tmp"));
  return folder + "/." + kept_base + "." + RandomSuffix() + ".tmp";
}

// Creates a new, empty temporary file next to the target, like mkstemp, but
// opened with mode 0666 so the kernel applies the umask and the folder's
// default ACL exactly as for any newly created file (mkstemp's 0600 would
// need the umask, which a process cannot read without changing it).
Result<int> CreateNamedTemporary(const std::string& folder, const std::string& base,
                                 std::string* temp_path) {
  int last_err = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = HiddenName(folder, base);
    const int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    last_err = errno;
    if (last_err != EEXIST) break;
  }
  temp_path->clear();
  return CreateError(last_err, folder);
}

// A file in `folder` that has no name yet, so that it cannot outlive this
// process if the process is killed before it is linked in; -1 when the file
// system cannot make one (the caller then uses a named temporary). Its mode
// comes about as for a named file (0666 less the umask, the default ACL).
Result<int> CreateUnnamedTemporary(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  // EOPNOTSUPP: the file system has no unnamed files; EISDIR or EINVAL: the
  // kernel does not know the flag.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
  return CreateError(errno, folder);
}

// Gives the unnamed file `fd` a fresh hidden name in `folder`.
Status LinkUnnamed(int fd, const std::string& folder, const std::string& base,
                   std::string* temp_path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int last_err = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = HiddenName(folder, base);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_path->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return Ok{};
    }
    last_err = errno;
    if (last_err != EEXIST) break;
  }
  temp_path->clear();
  return FolderError(last_err);
}

// The file `path` finally names: symbolic links are followed (a relative
// link from the folder it is in), so that the file a link points to is
// replaced and the link stays. A link to nothing names the file to create.
Result<std::string> FinalTarget(std::string path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return FolderError(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return FolderError(errno);
    if (static_cast<size_t>(n) >= link.size()) continue;  // it changed meanwhile: again
    link.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (!link.empty() && link[0] != '/' && slash != std::string::npos) {
      link = path.substr(0, slash + 1) + link;
    }
    path = link;
  }
  return FolderError(ELOOP);
}

// What a file type is called in a message's detail.
const char* FileTypeName(mode_t mode) {
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  return "not a regular file";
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

// Takes on what the replaced file had: its owner where this process may set
// it, and its permission bits, but never set-user-ID, set-group-ID or sticky
// (a link to a program must not yield a set-user-ID picture).
Status TakeOverOwnerAndMode(int fd, const struct stat& old_target) {
  if (old_target.st_uid != geteuid() || old_target.st_gid != getegid()) {
    // Only root may give a file away; the group may still be one of ours.
    // What this process may not set stays its own.
    if (fchown(fd, old_target.st_uid, old_target.st_gid) != 0 && errno == EPERM &&
        fchown(fd, static_cast<uid_t>(-1), old_target.st_gid) != 0) {
      errno = 0;
    }
  }
  if (fchmod(fd, old_target.st_mode & 0777) != 0) {
    return messages::SaveFailed(ErrnoText(errno));
  }
  return Ok{};
}

// Writes and flushes the temporary file.
Status FillTemporary(int fd, const unsigned char* data, size_t size,
                     const struct stat* old_target) {
  if (old_target != nullptr) TOLVANE_TRY(TakeOverOwnerAndMode(fd, *old_target));
  TOLVANE_TRY(WriteAll(fd, data, size));
  if (fsync(fd) != 0) return WriteError(errno);
  return Ok{};
}

// close() is checked too: some file systems (NFS) report a failed write
// only there. It is not retried on EINTR, as on Linux the descriptor is
// already gone by then.
Status CloseChecked(int fd) {
  if (close(fd) != 0) return WriteError(errno);
  return Ok{};
}

// Writes the bytes into a new file in `folder` with a hidden name, flushed
// and closed; `temp_path` is that name, empty when there is none to remove.
Status WriteTemporary(const std::string& folder, const std::string& base, const unsigned char* data,
                      size_t size, const struct stat* old_target, std::string* temp_path) {
  const int unnamed = TOLVANE_TRY(CreateUnnamedTemporary(folder));
  if (unnamed >= 0) {
    Status status = FillTemporary(unnamed, data, size, old_target);
    // Only now, with every byte on disk, does the file get a name; the
    // rename follows at once.
    if (status.ok()) status = LinkUnnamed(unnamed, folder, base, temp_path);
    const Status closed = CloseChecked(unnamed);
    return status.ok() ? closed : status;
  }
  const int fd = TOLVANE_TRY(CreateNamedTemporary(folder, base, temp_path));
  const Status status = FillTemporary(fd, data, size, old_target);
  const Status closed = CloseChecked(fd);
  return status.ok() ? closed : status;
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
    return messages::NothingToSave(path);
  }
  if (path.empty()) {
    return messages::NoFileName();
  }
  IgnoreFileSizeSignalOnce();

  const std::string final_path = TOLVANE_TRY(FinalTarget(path));
  const size_t slash = final_path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : final_path.substr(0, slash));
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);

  struct stat target {};
  bool target_exists = false;
  if (stat(final_path.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return FolderError(EISDIR);
    // A device, FIFO or socket is never renamed over: it is no picture, and
    // the system may need the name ("/dev/full").
    if (!S_ISREG(target.st_mode)) {
      return messages::NotAFile(FileTypeName(target.st_mode));
    }
    target_exists = true;
  } else if (errno != ENOENT) {
    return FolderError(errno);
  }
  // "folder/" names the folder itself, not a file in it.
  if (base.empty()) return FolderError(ENOENT);

  std::string temp_path;
  Status status =
      WriteTemporary(folder, base, data, size, target_exists ? &target : nullptr, &temp_path);
  if (status.ok() && rename(temp_path.c_str(), final_path.c_str()) != 0) {
    status = FolderError(errno);
  }
  if (!status.ok()) {
    if (!temp_path.empty()) unlink(temp_path.c_str());
    return status;
  }
  SyncFolder(folder);
  return Ok{};
}

}  // namespace tolvane

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/AtomicFile.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(gen());
  return bytes;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteDirectly(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "could not set up " << path;
}

// Every entry below `dir`, as relative paths.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    names.insert(fs::relative(it->path(), dir).string());
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

Status Write(const fs::path& path, const Bytes& bytes) {
  return WriteFileReplacing(path.string(), bytes.data(), bytes.size());
}

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory()) chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesANewFileWithExactlyTheGivenBytes) {
  const size_t sizes[] = {1, 4096, 100'003, 3 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const fs::path target = dir_ / ("page-" + std::to_string(size) + ".jpg");
    const Bytes data = RandomBytes(size, static_cast<unsigned>(size));
    const Status status = Write(target, data);
    ASSERT_TRUE(status.ok()) << status.error().Describe();
    EXPECT_TRUE(ReadAll(target) == data);
  }
  EXPECT_EQ(Listing(dir_).size(), std::size(sizes)) << "temporary files left behind";
}

TEST_F(AtomicFileTest, ReplacesAnExistingFileAsAWholeNewFile) {
  const fs::path target = dir_ / "사진 1.jpg";
  const Bytes old_data = RandomBytes(50'000, 1);
  WriteDirectly(target, old_data);
  // A reader that has the old file open keeps seeing the old bytes: the new
  // contents arrive as a new file renamed over the name, not written in place.
  const int reader = open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  const Bytes new_data = RandomBytes(700, 2);  // shorter: no old tail may remain
  const Status status = Write(target, new_data);
  ASSERT_TRUE(status.ok()) << status.error().Describe();
  EXPECT_TRUE(ReadAll(target) == new_data);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"사진 1.jpg"});

  Bytes seen(old_data.size());
  EXPECT_EQ(pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(old_data.size()));
  EXPECT_TRUE(seen == old_data);
  close(reader);
}

TEST_F(AtomicFileTest, WritesIntoTheCurrentFolderForABareName) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const Bytes data = RandomBytes(300, 3);
  const Status status = WriteFileReplacing("bare.jpg", data.data(), data.size());
  fs::current_path(before);
  ASSERT_TRUE(status.ok()) << status.error().Describe();
  EXPECT_TRUE(ReadAll(dir_ / "bare.jpg") == data);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"bare.jpg"});
}

TEST_F(AtomicFileTest, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  const struct {
    mode_t umask;
    mode_t old_mode;  // 0 for no existing file
    mode_t expected;
  } cases[] = {
      {022, 0, 0644},    {077, 0, 0600},    {002, 0, 0664},  {0, 0, 0666},
      {022, 0640, 0640}, {077, 0755, 0755}, {0, 0604, 0604},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.old_mode));
    const fs::path target = dir_ / ("mode-" + std::to_string(n++) + ".jpg");
    if (c.old_mode != 0) {
      WriteDirectly(target, RandomBytes(10, 4));
      ASSERT_EQ(chmod(target.c_str(), c.old_mode), 0);
    }
    const mode_t saved = umask(c.umask);
    const Status status = Write(target, RandomBytes(20, 5));
    umask(saved);
    ASSERT_TRUE(status.ok()) << status.error().Describe();
    EXPECT_EQ(ModeOf(target), c.expected);
  }
}

// How a WriteFileReplacing call in a child process ended.
struct Outcome {
  bool ran = false;  // false: the child died or could not report
  bool ok = false;
  bool skipped = false;
  int kind = -1;
  std::string message;
  std::string detail;
  std::string trouble;  // why `ran` is false
};

struct ChildLimits {
  rlim_t file_size = RLIM_INFINITY;
  bool without_root = false;    // run as "nobody" when started as root
  fs::path must_be_unwritable;  // report a skip when this folder takes files
};

// Runs `save` in a forked child, so a file-size limit, a lost privilege or a
// signal that ends the process stays there.
// Long because fork, the child's limits and the parent's collection of its
// outcome belong together: split, the pipe's two ends would live apart.
Outcome RunInChild(const std::function<Status()>& save, const ChildLimits& limits = {}) {
  int pipe_fds[2];
  Outcome outcome;
  if (pipe(pipe_fds) != 0) {
    outcome.trouble = "pipe failed";
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string report;
    if (limits.without_root && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        report = "SKIP\n";
      }
    }
    if (report.empty() && !limits.must_be_unwritable.empty()) {
      const fs::path probe = limits.must_be_unwritable / ".probe";
      const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        report = "SKIP\n";
      }
    }
    if (report.empty()) {
      const rlimit limit{limits.file_size, limits.file_size};
      if (limits.file_size != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
      const Status status = save();
      report = status.ok() ? std::string("OK\n")
                           : "ERR\n" + std::to_string(static_cast<int>(status.error().kind)) +
                                 "\n" + status.error().message + "\n" + status.error().detail;
    }
    const bool sent =
        write(pipe_fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    outcome.trouble = "the child was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                      strsignal(WTERMSIG(status)) + ")";
    return outcome;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
    outcome.trouble = "the child did not report";
    return outcome;
  }
  outcome.ran = true;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  lines.push_back(report.substr(start));
  outcome.ok = lines[0] == "OK";
  outcome.skipped = lines[0] == "SKIP";
  if (lines[0] == "ERR" && lines.size() >= 4) {
    outcome.kind = std::stoi(lines[1]);
    outcome.message = lines[2];
    outcome.detail = lines[3];
  }
  return outcome;
}

// The folder as it was before a failed save: the save must leave it so.
struct Snapshot {
  std::set<std::string> listing;
  std::vector<std::pair<std::string, Bytes>> files;

  static Snapshot Of(const fs::path& dir) {
    Snapshot s;
    s.listing = Listing(dir);
    for (const std::string& name : s.listing) {
      if (fs::is_regular_file(dir / name)) s.files.push_back({name, ReadAll(dir / name)});
    }
    return s;
  }
};

void ExpectUntouched(const fs::path& dir, const Snapshot& before) {
  EXPECT_EQ(Listing(dir), before.listing) << "files were added or removed";
  for (const auto& [name, bytes] : before.files) {
    EXPECT_TRUE(ReadAll(dir / name) == bytes) << name << " changed";
  }
}

void ExpectError(const Outcome& outcome, ErrorKind kind, const std::string& message) {
  ASSERT_TRUE(outcome.ran) << outcome.trouble;
  ASSERT_FALSE(outcome.ok) << "the save succeeded";
  EXPECT_EQ(outcome.kind, static_cast<int>(kind));
  EXPECT_EQ(outcome.message, message);
  if (kind == ErrorKind::kWrite) {
    EXPECT_FALSE(outcome.detail.empty()) << "no system reason";
  }
}

// A table of failures, each with its set-up in the row; the check after each
// row is the same, so the table stays in one test.
TEST_F(AtomicFileTest, FailuresLeaveTheFolderAsItWas) {
  const Bytes old_data = RandomBytes(2000, 6);
  const Bytes new_data = RandomBytes(64 * 1024, 7);
  struct Case {
    std::string name;
    // Prepares `folder` and returns the path to save to.
    std::function<fs::path(const fs::path& folder)> prepare;
    const Bytes* data;
    rlim_t file_size;
    ErrorKind kind;
    std::string message;
    std::string detail;  // expected strerror text, empty for any
  };
  const Case cases[] = {
      {"missing folder", [&](const fs::path& f) { return f / "missing" / "page.jpg"; }, &new_data,
       RLIM_INFINITY, ErrorKind::kWrite, "저장할 폴더가 없습니다.", std::strerror(ENOENT)},
      {"a file where the folder should be",
       [&](const fs::path& f) {
         WriteDirectly(f / "notes.txt", old_data);
         return f / "notes.txt" / "page.jpg";
       },
       &new_data, RLIM_INFINITY, ErrorKind::kWrite, "저장할 폴더가 없습니다.",
       std::strerror(ENOTDIR)},
      {"target is a folder",
       [&](const fs::path& f) {
         fs::create_directory(f / "page.jpg");
         WriteDirectly(f / "page.jpg" / "inside.jpg", old_data);
         return f / "page.jpg";
       },
       &new_data, RLIM_INFINITY, ErrorKind::kWrite, "같은 이름의 폴더가 있습니다.", ""},
      {"name ends in a slash",
       [&](const fs::path& f) {
         fs::create_directory(f / "shots");
         return fs::path((f / "shots").string() + "/");
       },
       &new_data, RLIM_INFINITY, ErrorKind::kWrite, "같은 이름의 폴더가 있습니다.", ""},
      {"file-size limit cuts the write short",
       [&](const fs::path& f) {
         WriteDirectly(f / "page.jpg", old_data);
         return f / "page.jpg";
       },
       &new_data, 10'000, ErrorKind::kWrite, "파일을 끝까지 쓰지 못했습니다.",
       std::strerror(EFBIG)},
      {"nothing to write",
       [&](const fs::path& f) {
         WriteDirectly(f / "page.jpg", old_data);
         return f / "page.jpg";
       },
       nullptr, RLIM_INFINITY, ErrorKind::kInvalidArgument, "저장할 내용이 없습니다.", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("case-" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path target = c.prepare(folder);
    const Snapshot before = Snapshot::Of(folder);
    const Bytes* data = c.data;
    const Outcome outcome = RunInChild(
        [&] {
          return data ? Write(target, *data)
                      : WriteFileReplacing(target.string(), new_data.data(), 0);
        },
        ChildLimits{c.file_size, false, {}});
    ExpectError(outcome, c.kind, c.message);
    if (!c.detail.empty()) {
      EXPECT_EQ(outcome.detail, c.detail);
    }
    ExpectUntouched(folder, before);
  }
}

TEST_F(AtomicFileTest, ReadOnlyFolderIsRefusedAndLeftAsItWas) {
  const fs::path folder = dir_ / "read-only";
  fs::create_directory(folder);
  const fs::path target = folder / "page.jpg";
  WriteDirectly(target, RandomBytes(2000, 8));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // so "nobody" can reach the folder
  const Snapshot before = Snapshot::Of(folder);
  const Bytes data = RandomBytes(5000, 9);

  // As root the save runs as "nobody", since root writes into any folder.
  const Outcome outcome =
      RunInChild([&] { return Write(target, data); }, ChildLimits{RLIM_INFINITY, true, folder});
  if (outcome.skipped) {
    GTEST_SKIP() << "this process can create files in a read-only folder and cannot give up "
                    "that privilege, so the refusal cannot be shown";
  }
  ExpectError(outcome, ErrorKind::kWrite, "이 폴더에 쓸 권한이 없습니다.");
  EXPECT_EQ(outcome.detail, std::strerror(EACCES));
  ExpectUntouched(folder, before);
}

// Every entry below `dir` by its own name, links as links.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(entry.path().lexically_relative(dir).string());
  }
  return names;
}

// What a save to a target of some kind must come to.
struct TargetCase {
  std::string name;
  // Prepares `folder` and returns the path to save to.
  std::function<fs::path(const fs::path& folder)> prepare;
  std::string message;  // empty: the save succeeds
  fs::path written;     // on success: where the bytes must be, relative to the folder
  mode_t mode = 0;      // ... with this mode (0: not checked)
  std::string link;     // ... and this link still a link to what it was
};

// A Unix socket bound at `path`, kept open while the case runs.
int BindSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot bind " << path;
  }
  return fd;
}

// One table of target kinds and the checks every row gets; the rows are long
// because each sets up a different kind of file system object.
TEST_F(AtomicFileTest, TargetsOfEveryKind) {
  const Bytes old_data = RandomBytes(1000, 10);
  const Bytes new_data = RandomBytes(3000, 11);
  const std::string not_a_file = "같은 이름의 장치나 특수 파일이 있어 바꾸지 않았습니다.";
  std::vector<int> sockets;
  auto old_file = [&](const fs::path& path, mode_t mode) {
    WriteDirectly(path, old_data);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  };
  const std::vector<TargetCase> cases = {
      {"a link to a picture: the picture is replaced, the link stays",
       [&](const fs::path& f) {
         old_file(f / "real.jpg", 0640);
         fs::create_symlink("real.jpg", f / "link.jpg");
         return f / "link.jpg";
       },
       "", "real.jpg", 0640, "link.jpg"},
      {"a chain of links into another folder",
       [&](const fs::path& f) {
         fs::create_directory(f / "pictures");
         old_file(f / "pictures" / "real.jpg", 0604);
         fs::create_symlink("pictures/real.jpg", f / "middle.jpg");
         fs::create_symlink(f / "middle.jpg", f / "link.jpg");
         return f / "link.jpg";
       },
       "", "pictures/real.jpg", 0604, "link.jpg"},
      {"a link to nothing: the file it names is made",
       [&](const fs::path& f) {
         fs::create_symlink("made.jpg", f / "link.jpg");
         return f / "link.jpg";
       },
       "", "made.jpg", 0, "link.jpg"},
      {"a link to a set-user-ID program",
       [&](const fs::path& f) {
         old_file(f / "program", 04755);
         fs::create_symlink("program", f / "link.jpg");
         return f / "link.jpg";
       },
       "", "program", 0755, "link.jpg"},
      {"a set-group-ID file",
       [&](const fs::path& f) {
         old_file(f / "page.jpg", 02775);
         return f / "page.jpg";
       },
       "", "page.jpg", 0775, ""},
      {"a sticky file",
       [&](const fs::path& f) {
         old_file(f / "page.jpg", 01644);
         return f / "page.jpg";
       },
       "", "page.jpg", 0644, ""},
      {"a FIFO",
       [&](const fs::path& f) {
         EXPECT_EQ(mkfifo((f / "page.jpg").c_str(), 0644), 0);
         return f / "page.jpg";
       },
       not_a_file,
       {},
       0,
       {}},
      {"a socket",
       [&](const fs::path& f) {
         sockets.push_back(BindSocket(f / "page.jpg"));
         return f / "page.jpg";
       },
       not_a_file,
       {},
       0,
       {}},
      {"a link to a device",
       [&](const fs::path& f) {
         fs::create_symlink("/dev/null", f / "page.jpg");
         return f / "page.jpg";
       },
       not_a_file,
       {},
       0,
       {}},
      {"a device by its own name",
       [&](const fs::path&) { return fs::path("/dev/null"); },
       not_a_file,
       {},
       0,
       {}},
      {"a link to a folder",
       [&](const fs::path& f) {
         fs::create_directory(f / "shots");
         fs::create_symlink("shots", f / "page.jpg");
         return f / "page.jpg";
       },
       "같은 이름의 폴더가 있습니다.",
       {},
       0,
       {}},
  };
  int n = 0;
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("kind-" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path target = c.prepare(folder);
    const Snapshot before = Snapshot::Of(folder);
    const std::set<std::string> names_before = Names(folder);
    struct stat device_before {};
    const bool is_dev = target.string().rfind("/dev/", 0) == 0;
    if (is_dev) {
      ASSERT_EQ(stat(target.c_str(), &device_before), 0);
    }
    const Status status = Write(target, new_data);
    if (!c.message.empty()) {
      ASSERT_FALSE(status.ok()) << "the save succeeded";
      EXPECT_EQ(status.error().kind, ErrorKind::kWrite);
      EXPECT_EQ(status.error().message, c.message) << status.error().Describe();
      ExpectUntouched(folder, before);
      struct stat after {};
      if (is_dev) {
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
        EXPECT_EQ(after.st_rdev, device_before.st_rdev);
      } else if (lstat(target.c_str(), &after) == 0 && !S_ISLNK(after.st_mode)) {
        EXPECT_FALSE(S_ISREG(after.st_mode)) << "a plain file took the special file's place";
      }
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error().Describe();
    EXPECT_TRUE(ReadAll(folder / c.written) == new_data);
    if (c.mode != 0) {
      EXPECT_EQ(ModeOf(folder / c.written), c.mode);
    }
    if (!c.link.empty()) {
      EXPECT_TRUE(fs::is_symlink(folder / c.link)) << "the link was replaced by a file";
      EXPECT_EQ(fs::canonical(folder / c.link), fs::canonical(folder / c.written));
    }
    // Nothing but what the case made and the written file.
    std::set<std::string> expected = names_before;
    expected.insert(c.written.string());
    EXPECT_EQ(Names(folder), expected);
  }
  for (int fd : sockets) close(fd);
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsOwnerWhereThisProcessMaySetIt) {
  const fs::path target = dir_ / "page.jpg";
  WriteDirectly(target, RandomBytes(100, 12));
  // Root may give the file to anyone; anyone else only keeps its own.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  ASSERT_EQ(chown(target.c_str(), owner, group), 0);
  const Status status = Write(target, RandomBytes(200, 13));
  ASSERT_TRUE(status.ok()) << status.error().Describe();
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  if (geteuid() != 0) GTEST_SKIP() << "only root can show a file given back to another owner";
}

// The entries of /proc/PID/fd that name something in `folder`, but not the
// folder itself: the file a save in that process has open there.
bool HasFileOpenIn(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(entry.path(), link_ec).string();
    if (!link_ec && target.rfind(folder.string() + "/", 0) == 0) return true;
  }
  return false;
}

TEST_F(AtomicFileTest, AProcessKilledWhileWritingLeavesNothingBehind) {
  const Bytes old_data = RandomBytes(2000, 14);
  // Large enough that writing and flushing it takes a while.
  constexpr size_t kSize = size_t{256} << 20;
  for (const int delay_ms : {0, 20, 80}) {
    SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms into the write");
    const fs::path folder = dir_ / ("killed-" + std::to_string(delay_ms));
    fs::create_directory(folder);
    const fs::path target = folder / "page.jpg";
    WriteDirectly(target, old_data);
    const pid_t pid = fork();
    if (pid == 0) {
      // Zero pages: nothing to fill, and the child asks the parent for nothing.
      void* data = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (data == MAP_FAILED) _exit(2);
      const Status status =
          WriteFileReplacing(target.string(), static_cast<unsigned char*>(data), kSize);
      _exit(status.ok() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    // Waits until the child has its file open in the folder, for up to 10 s.
    bool caught = false;
    for (int i = 0; i < 10000 && !caught; ++i) {
      caught = HasFileOpenIn(pid, folder);
      if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ASSERT_TRUE(caught) << "the child never had a file open in the folder";
    if (!WIFSIGNALED(wait_status)) {
      // The save was done before the kill: then the picture is whole.
      EXPECT_EQ(fs::file_size(target), kSize);
      EXPECT_EQ(Listing(folder), std::set<std::string>{"page.jpg"});
      continue;
    }
    EXPECT_EQ(Listing(folder), std::set<std::string>{"page.jpg"}) << "the write left a file behind";
    EXPECT_TRUE(ReadAll(target) == old_data) << "the old picture was harmed";
  }
}

}  // namespace
}  // namespace tolvane

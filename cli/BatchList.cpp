/*
 * Turns a list read from a descriptor into jobs, one at a time. BatchList does the reading: its
 * Next asks the splitter first and reads another chunk only when that has no job to give.
 * BatchLines does the splitting: bytes wait in pending_ until a newline or the end of the list
 * completes a line, which FromLine then judges. End must follow the last Feed, or a last line
 * without a newline never comes out. CountAhead runs a splitter of its own, so the real one stays
 * where it is.
 */
#include "cli/BatchList.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/JsonLine.h"
#include "cli/Messages.h"

namespace tolvane::cli {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Carriage returns are stripped too, so a list with CRLF line ends gives "a.jpg" and not
// "a.jpg\r".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// A line of the list that cannot be a job: it fails alone, with `error`.
Job Failed(int line, Error error) { return Job{{}, {}, line, std::move(error), nullptr}; }

}  // namespace

void BatchLines::Feed(const char* data, size_t size) { pending_.append(data, size); }

std::optional<Job> BatchLines::Next() {
  while (true) {
    if (at_start_) {
      // A UTF-8 byte-order mark, as some editors write, is not part of line 1.
      static constexpr std::string_view kBom = "\xEF\xBB\xBF";
      // Bytes that could still grow into the mark are held back: after EF BB the third byte
      // decides, while "ht" cannot be a mark and is split at once. Once the list has ended there
      // is nothing to wait for.
      if (pending_.size() < kBom.size() && !ended_ &&
          std::string_view(kBom).substr(0, pending_.size()) == pending_) {
        return std::nullopt;  // too few bytes yet to tell
      }
      if (std::string_view(pending_).substr(0, kBom.size()) == kBom) pending_.erase(0, kBom.size());
      at_start_ = false;
    }
    const auto newline = pending_.find('\n');
    if (newline == std::string::npos) {
      // Tested while the newline is still missing, so a line that never ends cannot make pending_
      // grow without limit.
      if (pending_.size() > kMaxLineBytes) {
        // Report the line once and drop its bytes as they come.
        pending_.clear();
        if (!skipping_long_) {
          skipping_long_ = true;
          ++number_;
          return Failed(number_, messages::ListLineTooLong(number_, kMaxLineBytes));
        }
        continue;
      }
      // An empty pending_ here means the list ended with a newline, so no extra blank line is
      // counted.
      if (!ended_ || pending_.empty()) return std::nullopt;
      std::string last = std::exchange(pending_, {});
      if (skipping_long_) {
        skipping_long_ = false;
        continue;
      }
      ++number_;
      if (auto job = FromLine(std::move(last))) return job;
      continue;
    }
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    // This is the tail of a line already reported as too long. It was numbered then, so it is
    // dropped without counting it again.
    if (skipping_long_) {
      skipping_long_ = false;
      continue;
    }
    ++number_;
    // A long line can also arrive complete: with 60000 bytes pending, a chunk whose newline comes
    // after 10000 more makes a line of 70000 that the test above never saw.
    if (line.size() > kMaxLineBytes) {
      return Failed(number_, messages::ListLineTooLong(number_, kMaxLineBytes));
    }
    if (auto job = FromLine(std::move(line))) return job;
  }
}

std::optional<Job> BatchLines::FromLine(std::string line) {
  // A NUL would cut the name short where the system reads it: "page
  // victim.txt\0.jpg" must not write victim.txt.
  if (line.find('\0') != std::string::npos) {
    return Failed(number_, messages::ListLineHasNul(number_));
  }
  // g_utf8_validate also refuses a NUL when given a length, so the NUL test comes first to get its
  // own message.
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    return Failed(number_, messages::ListLineNotUtf8(number_));
  }
  const std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == '#') return std::nullopt;
  last_text_ = trimmed;
  // No address starts with a brace: the line is a JSON object.
  if (trimmed[0] == '{') return JobFromJsonLine(trimmed, number_, *run_);
  const auto gap = trimmed.find_first_of(" \t");
  if (gap == std::string::npos) {
    // The address is kept in the failed job, so it still tells which page the line meant.
    Job job = Failed(number_, messages::ListLineHasNoFile(number_));
    job.url = trimmed;
    return job;
  }
  // The file name is the rest of the line, so it may contain spaces.
  return Job{trimmed.substr(0, gap), Trim(trimmed.substr(gap)), number_, std::nullopt, nullptr};
}

std::optional<Job> BatchLines::Line(int number, std::string text) {
  // Set before FromLine, which stamps number_ on the job and on its messages. The text is a whole
  // line already and does not pass through pending_.
  number_ = number;
  at_start_ = false;
  return FromLine(std::move(text));
}

void BatchLines::Continue(Position position) {
  number_ = position.number;
  pending_ = std::move(position.pending);
  skipping_long_ = position.skipping_long;
  at_start_ = position.at_start;
}

BatchList BatchList::Continue(const std::string& path, int fd, BatchLines::Position position,
                              bool ended, std::shared_ptr<const Options> run) {
  struct stat st {};
  const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Standard input is never owned, so the destructor leaves it open; a higher descriptor is closed
  // with the list.
  BatchList list(fd, fd > STDIN_FILENO, regular,
                 run ? std::move(run) : std::make_shared<const Options>());
  list.name_ = path == "-" ? "standard input" : path;
  list.lines_.Continue(std::move(position));
  // A list that had ended may still have bytes in the position's `pending`; End lets them come out
  // as a last line without any further read.
  if (ended || fd < 0) {
    list.eof_ = true;
    list.lines_.End();
  }
  return list;
}

Result<BatchList> BatchList::Open(const std::string& path, std::shared_ptr<const Options> run) {
  int fd = STDIN_FILENO;
  const bool owned = path != "-";
  if (owned) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return messages::ListUnreadable(path, std::strerror(errno));
  }
  // From here the list holds the descriptor, so each early return below also closes it.
  BatchList list(fd, owned, false, run ? std::move(run) : std::make_shared<const Options>());
  const std::string name = owned ? path : "standard input";
  list.name_ = name;
  struct stat st {};
  if (fstat(fd, &st) != 0) return messages::ListUnreadable(name, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return messages::ListIsFolder(name);
  // /dev/null (character device 1, 3) is an empty list, as an empty file is.
  const bool empty_device = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
  if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !isatty(fd) && !empty_device) {
    // /dev/zero would never end and never make a line.
    return messages::ListIsDevice(name);
  }
  list.regular_ = S_ISREG(st.st_mode);
  return list;
}

BatchList::BatchList(BatchList&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      regular_(other.regular_),
      eof_(other.eof_),
      lines_(std::move(other.lines_)),
      run_(std::move(other.run_)),
      name_(std::move(other.name_)),
      error_(std::move(other.error_)) {}

BatchList::~BatchList() {
  if (owned_ && fd_ >= 0) close(fd_);
}

std::optional<size_t> BatchList::CountAhead() {
  if (!regular_) return std::nullopt;
  // Counting reads through the same descriptor as Next, so its offset is kept here and put back
  // afterwards.
  const off_t start = lseek(fd_, 0, SEEK_CUR);
  if (start < 0) return std::nullopt;
  BatchLines counter(run_);
  size_t count = 0;
  char buffer[kReadChunk];
  while (true) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    counter.Feed(buffer, static_cast<size_t>(n));
    while (counter.Next()) ++count;
  }
  // Lets a last line without a newline be counted. Failed lines count as well, since Next gives a
  // job for each of them too.
  counter.End();
  while (counter.Next()) ++count;
  if (lseek(fd_, start, SEEK_SET) != start) return std::nullopt;
  return count;
}

std::optional<Job> BatchList::Next(const WaitReadable& wait) {
  while (true) {
    if (auto job = lines_.Next()) return job;
    if (eof_) return std::nullopt;
    // A regular file is read without asking. When `wait` says no, eof_ stays false, so fd() and
    // the splitter's position still allow the list to be gone on with.
    if (!regular_ && wait && !wait(fd_)) return std::nullopt;
    char buffer[kReadChunk];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) error_ = messages::ListUnreadable(name_, std::strerror(errno));
    // The loop goes round once more after End, so a last line without a newline is given before
    // eof_ ends the list.
    if (n <= 0) {
      eof_ = true;
      lines_.End();
      continue;
    }
    lines_.Feed(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tolvane::cli

#pragma once
// A batch list read as it comes: one "URL FILE" line, or one JSON line with
// options of its own (cli/JsonLine.h), at a time, never more
// than one line (at most kMaxLineBytes) held, so a list of any length, or a
// generator on standard input that never ends, costs the same memory and gets
// its first pages captured while it is still being written.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "host/CommandLine.h"

namespace tolvane::cli {

// The longest line a list may have; a longer one fails on its own.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// Splits bytes into jobs; the part of BatchList that does not read.
class BatchLines {
 public:
  // JSON lines take their options on top of `run` (the defaults when none).
  explicit BatchLines(std::shared_ptr<const Options> run = nullptr)
      : run_(run ? std::move(run) : std::make_shared<const Options>()) {}

  // Takes the next bytes of the list.
  void Feed(const char* data, size_t size);
  // The list has ended: a last line without a newline counts.
  void End() { ended_ = true; }
  // The next job, or nothing until more bytes come (or, after End, at all).
  // Blank lines and lines starting with '#' are skipped. A line with a NUL
  // byte, invalid UTF-8, no file name or more than kMaxLineBytes becomes a
  // job with `error` set, as does a JSON line (one starting with '{') that
  // is not a page's. A byte-order mark at the very start is skipped.
  std::optional<Job> Next();

  // The job of one line of the list, `text`, as line `number`: for the lines
  // of a run started again (cli/RunAgain.h).
  std::optional<Job> Line(int number, std::string text);

  // The trimmed text of the line the last job came from.
  const std::string& last_text() const { return last_text_; }

  // Where the splitting stands, for a run started again to go on from.
  struct Position {
    int number = 0;       // of the last line taken
    std::string pending;  // bytes read but not yet split
    bool skipping_long = false;
    bool at_start = true;  // no byte of the list split yet
  };
  Position position() const { return {number_, pending_, skipping_long_, at_start_}; }
  // Goes on from `position` (taken in a run before this one).
  void Continue(Position position);

 private:
  std::optional<Job> FromLine(std::string line);

  std::shared_ptr<const Options> run_;
  std::string pending_;
  bool at_start_ = true;
  bool ended_ = false;
  bool skipping_long_ = false;  // inside a line already reported as too long
  int number_ = 0;
  std::string last_text_;
};

class BatchList {
 public:
  // Opens LIST ("-": standard input), whose JSON lines take their options
  // on top of `run`. A folder or a device (other than a terminal) is
  // refused, as is a file that cannot be opened.
  static Result<BatchList> Open(const std::string& path,
                                std::shared_ptr<const Options> run = nullptr);
  // Goes on reading the list LIST that descriptor `fd` reads (left open by
  // the run before this one in the same process) from `position`; `ended`
  // when that run had read it to its end.
  static BatchList Continue(const std::string& path, int fd, BatchLines::Position position,
                            bool ended, std::shared_ptr<const Options> run = nullptr);
  BatchList(BatchList&& other) noexcept;
  BatchList& operator=(BatchList&&) = delete;
  ~BatchList();

  // Jobs in a regular file, counted ahead without holding them; nothing for
  // a pipe or a terminal.
  std::optional<size_t> CountAhead();

  // Called before each read that could wait; false stops the reading (the
  // command was interrupted).
  using WaitReadable = std::function<bool(int fd)>;

  // The next job, or nothing at the end of the list. A read error ends the
  // list with `error()` set.
  std::optional<Job> Next(const WaitReadable& wait);
  const std::optional<Error>& error() const { return error_; }

  const BatchLines& lines() const { return lines_; }
  // The descriptor read; -1 once the list has ended.
  int fd() const { return eof_ ? -1 : fd_; }

 private:
  BatchList(int fd, bool owned, bool regular, std::shared_ptr<const Options> run)
      : fd_(fd), owned_(owned), regular_(regular), lines_(run), run_(std::move(run)) {}

  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  bool eof_ = false;
  BatchLines lines_;
  std::shared_ptr<const Options> run_;
  std::string name_;  // for messages: the path, or "standard input"
  std::optional<Error> error_;
};

}  // namespace tolvane::cli

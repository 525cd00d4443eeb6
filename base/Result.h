#pragma once
// A small result type: a value or an error, never both.
//
// Inner layers return Result<T>; the command the user started turns an error
// into one message. Error messages are Korean sentences meant for the user;
// `detail` carries text from below (the engine's or the system's reason).

#include <string>
#include <utility>
#include <variant>

namespace tolvane {

// What went wrong, for callers that react differently to different failures
// (tests check these as well as the text).
enum class ErrorKind {
  kCancelled,     // the user ended the program while the work was running
  kTimeout,       // a wait ran out of time
  kLoadFailed,    // the page could not be loaded
  kNoBody,        // the document has no body to measure
  kPageTooLarge,  // the page is larger than a JPEG file can hold
  kNoElement,     // the element to capture is not in the page, or has no size
  kScript,        // a script call into the page failed
  kEngine,        // the web engine failed (its page process died, a snapshot failed)
  kEncode,        // the picture could not be encoded
  kWrite,         // the file could not be written
  kOutOfMemory,   // the memory for a picture could not be had
  kInvalidArgument,
  kRefused,  // the work is not allowed here (a file address the service does not serve)
  kBusy,     // there is no room for the work now (the service is full or stopping)
};

struct Error {
  ErrorKind kind;
  std::string message;  // one plain Korean sentence
  std::string detail;   // optional reason from the engine or the system

  // The message followed by the detail in parentheses, when there is one.
  std::string Describe() const { return detail.empty() ? message : message + " (" + detail + ")"; }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Ok {};

// A result that carries no value.
using Status = Result<Ok>;

inline Error MakeError(ErrorKind kind, std::string message, std::string detail = {}) {
  return Error{kind, std::move(message), std::move(detail)};
}

}  // namespace tolvane

// Evaluates `expr` (a Result or Status); when it failed, returns its error
// from the enclosing function, otherwise the expression's value is the
// result's value: `const int h = TOLVANE_TRY(ReadHeight());`. Built on a
// statement expression, which GCC and Clang both take.
#define TOLVANE_TRY(expr)                                              \
  ({                                                                   \
    auto tolvane_try_result_ = (expr);                                 \
    if (!tolvane_try_result_.ok()) return tolvane_try_result_.error(); \
    std::move(tolvane_try_result_).value();                            \
  })

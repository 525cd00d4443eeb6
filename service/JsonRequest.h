#pragma once
// The JSON form of a capture request (POST /capture): one object whose
// fields are the query form's parameters by the same names -- "url", or
// "html" with an optional "base-url", and every option of the command
// line's table -- with a flag as true or false, a number as a number or a
// string, and a repeatable option as an array. A field may be written with
// underscores for its dashes ("wait_for"). Options reach it from the option
// table (host/CommandLine.h), so a new option needs nothing here.

#include <optional>
#include <string>

#include "base/Result.h"
#include "service/ServiceJob.h"

namespace tolvane::cli {

struct JsonCapture {
  QueryPairs pairs;                 // "url" and the options, as the query form gives them
  std::optional<std::string> html;  // the page itself, instead of an address
};

// The request in `body`; a usage error (400) names what is wrong: not JSON,
// not an object, a field no option has, or a value of the wrong kind.
Result<JsonCapture> ReadJsonCapture(const std::string& body);

// `{"error": "<text>", "status": N}`, for an answer to a JSON request.
std::string JsonError(const std::string& text, int status);

}  // namespace tolvane::cli

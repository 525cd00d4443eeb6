/*
 * Turns the query string of a request into a capture job that yields a JPEG. ParseQuery splits and
 * decodes the string into pairs, and ServiceJobFromQuery rebuilds them as command-line arguments,
 * so that the command's parser judges the values. An unknown name, a lack of url or a parser error
 * gives an error instead of a job.
 */
#include "cli/ServiceJob.h"

#include <glib.h>

#include <set>

#include "capture/JpegEncoder.h"
#include "cli/CommandLine.h"
#include "platform/GObjectPtr.h"

namespace tolvane::cli {
namespace {

std::string Unescape(std::string text) {
  for (char& c : text) {
    // Done before the percent escapes are decoded, so that an escaped plus survives: "a+b%2Bc"
    // becomes "a b+c".
    if (c == '+') c = ' ';
  }
  GCharPtr plain(g_uri_unescape_string(text.c_str(), nullptr));
  // GLib returns null for a malformed escape; the text then stays as it is, with its pluses
  // already turned into spaces.
  return plain ? plain.get() : text;
}

}  // namespace

QueryPairs ParseQuery(const std::string& query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    // Splitting comes before decoding, so an escaped "&" stays inside its value. Without a further
    // "&" the end is the query's size, and the next start lies past it and ends the loop.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      pairs.emplace_back(Unescape(part.substr(0, eq)),
                         eq == std::string::npos ? "" : Unescape(part.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

Result<ServiceJob> ServiceJobFromQuery(const QueryPairs& query) {
  // The page options go through the command's own parser, as arguments.
  static const std::set<std::string> kServed = {"quality", "timeout", "width"};
  std::vector<std::string> args;
  std::string url;
  bool has_url = false;
  for (const auto& [name, value] : query) {
    if (name == "url") {
      url = value;
      has_url = true;
    } else if (kServed.count(name) != 0) {
      // Name and value form one argument, so a value that begins with dashes cannot become an
      // option of its own.
      args.push_back("--" + name + "=" + value);
    } else {
      return MakeError(ErrorKind::kInvalidArgument, "unknown parameter " + name);
    }
  }
  if (!has_url) return MakeError(ErrorKind::kInvalidArgument, "no url parameter");
  // Ends the options, so a url that begins with a dash is not read as one.
  args.push_back("--");
  args.push_back(url);
  args.push_back("-");
  std::string error;
  const auto options = ParseCommandLine(args, error);
  if (!options) return MakeError(ErrorKind::kInvalidArgument, error);

  ServiceJob job;
  job.url = url;
  job.capture.load_limit = std::chrono::seconds(options->timeout_seconds);
  job.capture.viewport_width = options->width;
  // Copied out because both lambdas outlive `options`, which is local to this call.
  const int quality = options->quality;
  job.callbacks.quality = [quality] { return quality; };
  job.encode = [quality](const PageBitmap& picture) {
    return EncodeJpeg(picture.data(), picture.width(), picture.height(),
                      static_cast<int>(picture.stride()), quality);
  };
  return job;
}

}  // namespace tolvane::cli

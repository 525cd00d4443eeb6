/*
 * Answers the command line with text and prints nothing itself. StartAddress rejects "--help" and
 * "--version" as unknown options, so InformationAsked has to be consulted first.
 */
#include "app/StartAddress.h"

#include <glib.h>

#include "base/GObjectPtr.h"

namespace tolvane {

std::optional<std::string> InformationAsked(const std::vector<std::string>& arguments,
                                            const std::string& version) {
  for (const std::string& argument : arguments) {
    if (argument == "--version") return "tolvane " + version + "\n";
    if (argument == "--help") {
      return "Usage: tolvane [URL]\n"
             "Opens the Tolvane window, which saves a whole web page as one picture:\n"
             "JPEG, or PNG for a name that ends in .png. URL (or the path of a file) is\n"
             "the address the window starts with; given while Tolvane is open, it goes\n"
             "to the window that is open.\n"
             "\n"
             "  --help     show this help\n"
             "  --version  show the version\n";
    }
  }
  return std::nullopt;
}

Result<std::string> StartAddress(const std::vector<std::string>& arguments,
                                 const std::string& fallback, const std::string& cwd) {
  if (arguments.empty()) return fallback;
  // Counted before options are looked at: "-x page" is reported as too many addresses.
  if (arguments.size() > 1) {
    return MakeError(ErrorKind::kInvalidArgument,
                     "tolvane: one address at most\n" + std::string(kUsage));
  }
  const std::string& argument = arguments[0];
  if (!argument.empty() && argument[0] == '-') {
    return MakeError(ErrorKind::kInvalidArgument,
                     "tolvane: unknown option '" + argument + "'\n" + std::string(kUsage));
  }
  // An empty argument stops here, since resolved against `cwd` it would become that folder's
  // address. Text with a scheme skips the disk: a file "a:b" is found only as "./a:b".
  if (argument.empty() || g_uri_peek_scheme(argument.c_str()) != nullptr) return argument;
  GCharPtr path(g_canonicalize_filename(argument.c_str(), cwd.c_str()));
  if (g_file_test(path.get(), G_FILE_TEST_EXISTS)) {
    GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
    if (uri) return std::string(uri.get());
  }
  return argument;
}

}  // namespace tolvane

#pragma once
// What the program's command line asks for: `tolvane [ADDRESS]`.

#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace tolvane {

inline constexpr const char* kUsage = "usage: tolvane [URL]";

// What `tolvane --help` and `tolvane --version` print on standard output, as
// tolvane-capture answers its own: the text, when one of them is among the
// arguments (the first of them wins); nothing otherwise. `version` is the
// program's.
std::optional<std::string> InformationAsked(const std::vector<std::string>& arguments,
                                            const std::string& version);

// The address the window starts with. No argument: `fallback` (the sample
// page). One argument that is not an option: that address, where a path to an
// existing file (relative to `cwd` when not absolute) becomes its file://
// address, as a file manager or the desktop entry's %u may hand one over;
// anything else stays as typed. More than one argument, or an option, is a
// usage error (kInvalidArgument; the message is the line for standard error).
Result<std::string> StartAddress(const std::vector<std::string>& arguments,
                                 const std::string& fallback, const std::string& cwd);

}  // namespace tolvane

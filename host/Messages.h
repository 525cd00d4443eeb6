#pragma once
// The messages the command line and the service share with the user, one
// function for each failure (see base/Messages.h). Their usage errors are
// the option table's own lines.

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// The picture could not be written to standard output.
Error StandardOutputFailed(std::string detail);

}  // namespace tolvane::messages

#pragma once
// The desktop layer's messages to the user, one function for each failure
// (see base/Messages.h).

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// A bitmap file (the skin) that cannot be read as one.
Error BitmapUnreadable(std::string why);

}  // namespace tolvane::messages

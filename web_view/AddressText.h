#pragma once
// Addresses as messages show them.

#include <string>

namespace tolvane {

// `text` (an address, or an engine's reason that quotes one) fit for a
// message: the password of every "scheme://user:password@host" in it becomes
// "***", and it is cut to its first 200 characters (followed by "…"). Text
// that is not UTF-8 is cut to 800 bytes instead.
std::string AddressForMessage(const std::string& text);

}  // namespace tolvane

#pragma once
// Addresses as the engine is asked to load them, and as messages show them.

#include <string>

namespace tolvane {

// The address the engine is asked to load for what the user typed: as it is
// when it has a scheme, a file: URI for an absolute path, and an http
// address for a web address typed without a scheme.
std::string AddressToUri(const std::string& address);

// What the user typed, without the spaces around it (none of the address).
std::string TrimAddress(const std::string& typed);

// True when what the user typed names a file of this computer: a file: URI,
// or an absolute path, which AddressToUri makes one.
bool IsFileAddress(const std::string& typed);

// `text` (an address, or an engine's reason that quotes one) fit for a
// message: the password of every "scheme://user:password@host" in it becomes
// "***", and it is cut to its first 200 characters (followed by "…"). Text
// that is not UTF-8 is cut to 800 bytes instead.
std::string AddressForMessage(const std::string& text);

}  // namespace tolvane

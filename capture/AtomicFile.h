#pragma once
// Saving a file so that it is either fully replaced or not touched at all.

#include <cstddef>
#include <string>

#include "platform/Result.h"

namespace tolvane {

// Writes `data` to `path`, replacing any file there only once every byte is
// safely on disk: the bytes go to a new temporary file in the same folder
// (".<name>.XXXXXX.tmp"), which is flushed, closed and then renamed over the
// target. On any failure the temporary file is removed and an existing
// target keeps its old contents byte for byte.
//
// A new file gets the usual mode (0666 less the umask); a replaced file keeps
// its permission bits. Empty data is refused (kInvalidArgument): a picture
// is never replaced by an empty file. Other failures are kWrite, with the
// system's reason in Error::detail.
Status WriteFileReplacing(const std::string& path, const unsigned char* data, size_t size);

}  // namespace tolvane

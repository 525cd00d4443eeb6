#pragma once
// Saving a file so that it is either fully replaced or not touched at all.

#include <cstddef>
#include <string>

#include "base/Result.h"

namespace tolvane {

// Writes `data` to `path`, replacing any file there only once every byte is
// safely on disk: the bytes go to a new file in the same folder that has no
// name yet (O_TMPFILE), which is flushed, given a hidden name
// (".<name>.XXXXXX.tmp") and renamed over the target; a process killed on
// the way leaves nothing. Where the file system has no unnamed files, the
// named temporary file is made first and removed on any failure. On any
// failure an existing target keeps its old contents byte for byte.
//
// A symbolic link is followed to the file it finally names, which is
// replaced; the link stays. A target that is a folder, device, FIFO or
// socket is refused (kWrite). A new file gets the usual mode (0666 less the
// umask); a replaced file keeps its permission bits, never set-user-ID,
// set-group-ID or sticky, and its owner where this process may set it.
// Empty data is refused (kInvalidArgument): a picture is never replaced by
// an empty file. Other failures are kWrite, with the system's reason in
// Error::detail.
Status WriteFileReplacing(const std::string& path, const unsigned char* data, size_t size);

}  // namespace tolvane

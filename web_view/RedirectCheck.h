#pragma once
// Asking a server where an address sends the browser, without going there.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/MainLoopWait.h"

namespace tolvane {

// Requests `uri` (http or https) once, following no redirect, with the
// page's own `user_agent` (empty: libsoup's) and `headers`, as the page's
// load sent them, and returns the address its redirect leads to when that
// is a local file (file:). Nothing for any other answer, for no answer
// within `limit`, or once `cancel` is cancelled. The body is not read.
std::optional<std::string> LocalFileRedirect(
    const std::string& uri, const std::string& user_agent,
    const std::vector<std::pair<std::string, std::string>>& headers,
    std::chrono::milliseconds limit, const CancelToken* cancel);

}  // namespace tolvane

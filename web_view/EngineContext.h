#pragma once
// The engine's context: website data kept in memory only, a memory limit for
// each page process, the process sandbox on where this machine can run it
// (web_view/Sandbox.h), downloads refused.

#include <string>
#include <vector>

#include "base/GObjectPtr.h"
#include "web_view/EngineOptions.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace tolvane {

// A new context whose page processes are held to the options' memory limit.
GObjectPtr<WebKitWebContext> CreateEngineContext(const EngineOptions& options = {});

// The languages of the environment ($LANGUAGE, $LC_ALL, $LANG...) as pages
// are told them ("ko-KR", "en"), best first; "en-US" where it names none
// (the C locale), not "C", which no server understands.
std::vector<std::string> EnvironmentLanguages();

// Settings for capture views: scripts on, nothing that opens windows, prints
// or plays sound.
GObjectPtr<WebKitSettings> CreateEngineSettings();

}  // namespace tolvane

#pragma once
// The engine's context: website data kept in memory only, the process sandbox
// on where this machine can run it, downloads refused.

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace tolvane {

// A new context (the caller owns the reference).
WebKitWebContext* CreateEngineContext();

// Settings for capture views: scripts on, nothing that opens windows, prints
// or plays sound (the caller owns the reference).
WebKitSettings* CreateEngineSettings();

// True when the engine's sandbox (bubblewrap) can start on this machine.
bool SandboxAvailable();

// Removes the notes the engine's sandbox leaves about this process's page
// processes (~/.cache/.flatpak/webkit-PID-N); called once the engine is gone,
// so the program leaves nothing behind on disk.
void RemoveSandboxLeftovers();

}  // namespace tolvane

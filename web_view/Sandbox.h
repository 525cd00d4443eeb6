#pragma once
// The engine's process sandbox (bubblewrap): whether it can run here, whether
// the page process really runs in it, and the notes it leaves on disk.

#include <optional>

namespace tolvane {

// Starts finding out whether the engine's sandbox can start here (a
// bubblewrap process is tried) and returns without waiting, so that the
// answer comes while the program opens its display; SandboxAvailable takes
// it. Does nothing once started or answered.
void StartSandboxProbe();

// True when the engine's sandbox (bubblewrap) can start on this machine.
// Waits for the probe StartSandboxProbe started, or tries one itself.
bool SandboxAvailable();

// True when a page process inside the sandbox can reach the X display that
// DISPLAY names. The sandbox has no network of its own and an empty /tmp with
// only the display's socket file put in: a display this program reaches by
// another way (the abstract socket of a server whose socket file has gone or
// lies in another /tmp) is out of the page process's reach, and the engine
// ends the whole program when its page process cannot start. True for a
// display over TCP (the engine then keeps the page process's network) and
// when DISPLAY is not set.
bool SandboxReachesDisplay();

// Removes the notes the engine's sandbox leaves about this process's page
// processes (~/.cache/.flatpak/webkit-PID-N); called once the engine is gone,
// so the program leaves nothing behind on disk.
void RemoveSandboxLeftovers();

// Removes the notes of processes that no longer run (a run that was killed
// could not remove its own); called before each context is made.
void RemoveStaleSandboxLeftovers();

// Looks once, from /proc, whether this process's page process runs inside
// the sandbox: in namespaces of its own and under a seccomp filter. When it
// does not, says so in one line on standard error. Calls before any page
// process runs, and every call after the first look, do nothing.
void CheckPageProcessSandbox();

// What CheckPageProcessSandbox found: nothing before a page process has been
// looked at. A service that must not run pages outside the sandbox asks this
// once its first page has loaded, and refuses to go on on false.
std::optional<bool> PageProcessSandboxed();

}  // namespace tolvane

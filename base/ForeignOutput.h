#pragma once
// Keeps what the web engine's helper processes and the toolkit write to
// standard error (an accessibility bus it cannot reach, framebuffer and
// drawing warnings of a tall view) off the user's terminal, while the
// program's own lines still reach it.
//
// Call first thing in main(), before the toolkit or the engine start: the
// engine's processes inherit standard error when they are started. With
// TOLVANE_ENGINE_LOG set in the environment nothing is held back, for
// debugging.

namespace tolvane {

void KeepForeignOutputOff();

// Lets what KeepForeignOutputOff holds back through again, for processes
// started from now on and for the toolkit's messages (--verbose). Call before
// the engine starts its processes.
void LetForeignOutputThrough();

// The file descriptor of the user's standard error: 2, or the copy of it the
// program writes through once KeepForeignOutputOff has put /dev/null in its
// place (for isatty and the like; stderr and std::cerr already use it).
int UserErrorFd();

// Called with the text of a log message that is about to end the program
// (GLib's fatal levels), before it is written: a front-end that knows what
// such a message means says so in its own words, and may end the program
// itself with a status of its own. Takes effect once KeepForeignOutputOff
// has run.
void SetFatalLogHook(void (*hook)(const char* message));

}  // namespace tolvane

#pragma once
// For programs run by hand that need a display (the capture benches): when
// none is set, start again on a private virtual one.

namespace tolvane::test {

// When DISPLAY is unset, runs this program again, with the same arguments,
// under tests/with-display.sh (a private virtual display of its own); returns
// only when DISPLAY is set. When the wrapper cannot be started it says so on
// stderr, prefixed with `program_name`, and exits with status 1.
void RestartOnOwnDisplayIfNone(int argc, char** argv, const char* program_name);

}  // namespace tolvane::test

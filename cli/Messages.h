#pragma once
// The command line's own messages to the user: its batch lists, one function
// for each failure (see base/Messages.h).

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// The list itself: it cannot be opened or read, or it is no list.
Error ListUnreadable(const std::string& name, std::string detail);
Error ListIsFolder(const std::string& name);
Error ListIsDevice(const std::string& name);

// A line of the list that cannot be a job: it fails alone.
Error ListLineTooLong(int line, std::size_t limit);
Error ListLineHasNul(int line);
Error ListLineNotUtf8(int line);
Error ListLineHasNoFile(int line);
Error ListLineNotJson(int line, std::string detail);
Error ListLineNeedsPage(int line);
Error ListLineHasTwoPages(int line);
Error ListLineNeedsOutput(int line);
// A field of a JSON line that is not an option's value (null, an object, a
// list for an option given once).
Error ListFieldWrong(int line, const std::string& field, std::string detail);
// An option of the run (the engine holds it for every page) that the line
// gives another value.
Error ListFieldIsTheRuns(int line, const std::string& field);
// What an option of the line said, as the line's.
Error ListLineOption(int line, const Error& error);
// Standard output ('-') is a batch's nowhere: it is for one page.
Error ListLineToStandardOutput(int line);
// URL '-' in a batch: standard input is the list itself.
Error ListLineHtmlFromInput(int line);

// The run: no display for the engine, the picture has nowhere to go, the
// HTML on standard input cannot be read, a signal ended it.
Error NoDisplay(std::string detail);
Error SandboxCannotReachDisplay(std::string detail);
Error PrivateDisplayUnopened(std::string detail);
Error StandardOutputClosed(const std::string& page);
Error StandardInputUnreadable(std::string detail);
Error Interrupted();

// The engine's process launcher failed (`why`, its fatal log): the run
// starts again in this process for the `pages` in hand; a page that fails
// so a second time; a run started again that meets it before any page ends;
// a run that cannot start again.
Error LauncherFailedStartingAgain(const std::string& why, std::size_t pages);
Error LauncherFailedAgainForPage(const std::string& why);
Error LauncherFailedAgain(const std::string& why);
Error CannotStartAgain();

// The command runs as root: so do the engine's processes (said once, not a
// failure).
Error RunAsRoot();

// What the line of a picture saved from a page whose certificate did not
// verify adds: that it was not checked, and what was wrong.
std::string CertificateNotVerifiedNote(const std::string& problems);

}  // namespace tolvane::messages

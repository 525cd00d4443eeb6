#pragma once
// The messages the command line and the service share with the user, one
// function for each failure (see base/Messages.h): the option table's usage
// errors, each naming the option it is about, and what runs on them.

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// The picture could not be written to standard output.
Error StandardOutputFailed(std::string detail);

// Cookies: a --cookie line that is no cookie (only its name is shown: the
// value may be a session's secret), one without a Domain for a page without
// a host, and a line of a cookies.txt file of another shape.
Error CookieWrong(std::string name);
Error CookieNeedsHost();
Error CookieFileLineWrong(const std::string& file, int line, std::string detail);

// An option's value: not what it takes (`expected` says what does), given
// to a flag, empty, not one line, with a NUL byte.
Error OptionValueWrong(const std::string& option, const std::string& value, std::string expected);
// The same without showing the value (it holds a password).
Error OptionSecretWrong(const std::string& option, std::string expected);
Error OptionIsAFlag(const std::string& option, const std::string& value);
Error OptionValueEmpty(const std::string& option, std::string detail);
Error OptionValueNotOneLine(const std::string& option);
Error OptionValueHasNul(const std::string& option);
Error OptionNeedsValue(const std::string& option);
// A file an option reads: unreadable, not a regular file, too large.
Error OptionFileUnreadable(const std::string& option, const std::string& path, std::string detail);
Error OptionFileNotRegular(const std::string& option, const std::string& path);
Error OptionFileTooLarge(const std::string& option, const std::string& path, std::string limit);
// Options of their own kinds.
Error UnknownOption(const std::string& shown);
Error RunOptionForAPage(const std::string& option);
Error CookieHeaderRefused();
Error UnknownDevice(const std::string& name);
// Options that exclude each other.
Error WindowTakesNoOtherView();
Error WindowTakesTheWholePage();
Error OnePartOfThePage();
Error OneScriptOfTheUsers();
Error BaseUrlWithoutHtml();
// The arguments besides the options.
Error ServeTakesNoPages();
Error BatchTakesNoPages();
Error HtmlTakesOneFile(std::string detail);
Error HtmlIsForOnePage();
Error ExpectedUrlAndFile();
Error TooManyArguments(const std::string& first_extra);
// The picture's file name and what its format can hold.
Error UnknownExtension(const std::string& file);
Error FormatIsForStandardOutput(const std::string& file);
Error JpegHasNoLossless();
Error JpegHasNoTransparency();

}  // namespace tolvane::messages

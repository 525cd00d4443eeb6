#pragma once
// The name the save dialog offers: made from the page's address, and not yet
// taken in the folder, so saving with it never replaces an earlier picture.

#include <string>

namespace tolvane {

// "example.org-page.html.jpg" for https://example.org/docs/page.html: the
// host and the last non-empty path segment (percent-decoded), joined by "-",
// with the ".jpg" name rule applied. Characters a file name cannot hold
// become "_". An address with neither gives "tolvane.jpg".
std::string NameFromAddress(const std::string& address);

// `name` when no file of that name is in `folder`; otherwise the first of
// "stem (2).jpg", "stem (3).jpg", ... that is free (the ".jpg", or a
// ".png", keeps its letter case).
std::string FreeNameIn(const std::string& folder, const std::string& name);

}  // namespace tolvane

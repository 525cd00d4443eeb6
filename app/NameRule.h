#pragma once
// The ".jpg" name rule: every picture this program saves is a JPEG file, so
// the saved name always ends in ".jpg" (in any letter case).

#include <string>

namespace tolvane {

// Returns `name` (a UTF-8 path) unchanged when its last four characters,
// with ASCII letters lower-cased, are ".jpg"; otherwise `name` + ".jpg".
// Only A-Z are folded, so "page.JPG" is kept but "page.jpeg" or a name
// ending in full-width letters gets ".jpg" appended.
std::string ApplyJpgNameRule(const std::string& name);

}  // namespace tolvane

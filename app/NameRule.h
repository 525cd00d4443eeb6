#pragma once
// The save dialog's name rule: a picture is saved as PNG when its name ends
// in ".png" and as JPEG otherwise, and a name that ends in neither gets
// ".jpg" (in any letter case, each ending).

#include <string>

#include "codec/PictureFormat.h"

namespace tolvane {

// Returns `name` (a UTF-8 path) unchanged when its last four characters,
// with ASCII letters lower-cased, are ".jpg"; otherwise `name` + ".jpg".
// Only A-Z are folded, so "page.JPG" is kept but "page.jpeg" or a name
// ending in full-width letters gets ".jpg" appended.
std::string ApplyJpgNameRule(const std::string& name);

// The rule for a name chosen in the save dialog: a name that ends in ".png"
// (folded as ApplyJpgNameRule folds) is kept, as a PNG picture's; any other
// gets the ".jpg" rule.
std::string ApplySaveNameRule(const std::string& name);

// The format a name saves its picture in: kPng for a name that ends in
// ".png", kJpeg for any other.
PictureFormat FormatOfName(const std::string& name);

// `name` with a ".jpg" or ".png" ending changed to `format`'s, in lower case
// ("page.JPG" -> "page.png" for kPng); a name with neither is unchanged.
std::string WithEndingOf(const std::string& name, PictureFormat format);

}  // namespace tolvane

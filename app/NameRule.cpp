#include "app/NameRule.h"

#include <string_view>

namespace tolvane {

namespace {

constexpr std::string_view kJpgEnding = ".jpg";
constexpr std::string_view kPngEnding = ".png";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The endings are plain ASCII, and no byte of a multi-byte UTF-8 character
// is ASCII, so comparing the last bytes is the same as comparing the last
// characters.
bool EndsIn(const std::string& name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const size_t start = name.size() - ending.size();
  for (size_t i = 0; i < ending.size(); ++i) {
    if (LowerAscii(name[start + i]) != ending[i]) return false;
  }
  return true;
}

}  // namespace

std::string ApplyJpgNameRule(const std::string& name) {
  if (EndsIn(name, kJpgEnding)) return name;
  return name + std::string(kJpgEnding);
}

std::string ApplySaveNameRule(const std::string& name) {
  if (EndsIn(name, kPngEnding)) return name;
  return ApplyJpgNameRule(name);
}

PictureFormat FormatOfName(const std::string& name) {
  return EndsIn(name, kPngEnding) ? PictureFormat::kPng : PictureFormat::kJpeg;
}

std::string WithEndingOf(const std::string& name, PictureFormat format) {
  if (!EndsIn(name, kJpgEnding) && !EndsIn(name, kPngEnding)) return name;
  const std::string_view ending = format == PictureFormat::kPng ? kPngEnding : kJpgEnding;
  return name.substr(0, name.size() - ending.size()) + std::string(ending);
}

}  // namespace tolvane

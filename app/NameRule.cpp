#include "app/NameRule.h"

#include <string_view>

namespace tolvane {

namespace {

constexpr std::string_view kJpgEnding = ".jpg";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ApplyJpgNameRule(const std::string& name) {
  // ".jpg" is plain ASCII, and no byte of a multi-byte UTF-8 character is
  // ASCII, so comparing the last four bytes is the same as comparing the last
  // four characters.
  if (name.size() >= kJpgEnding.size()) {
    const size_t start = name.size() - kJpgEnding.size();
    bool ends_in_jpg = true;
    for (size_t i = 0; i < kJpgEnding.size(); ++i) {
      if (LowerAscii(name[start + i]) != kJpgEnding[i]) {
        ends_in_jpg = false;
        break;
      }
    }
    if (ends_in_jpg) return name;
  }
  return name + std::string(kJpgEnding);
}

}  // namespace tolvane

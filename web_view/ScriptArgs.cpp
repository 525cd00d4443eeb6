#include "web_view/ScriptArgs.h"

#include <cstdio>

namespace tolvane {
namespace {

// `text` as a JSON string literal; the bytes of UTF-8 text pass as they are.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

ScriptArgs& ScriptArgs::Add(const std::string& json) {
  if (!items_.empty()) items_ += ",";
  items_ += json;
  return *this;
}

ScriptArgs& ScriptArgs::Int(int value) { return Add(std::to_string(value)); }

ScriptArgs& ScriptArgs::Text(const std::string& value) { return Add(JsonString(value)); }

ScriptArgs& ScriptArgs::Texts(const std::vector<std::string>& values) {
  std::string list;
  for (const std::string& value : values) {
    if (!list.empty()) list += ",";
    list += JsonString(value);
  }
  return Add("[" + list + "]");
}

ScriptArgs& ScriptArgs::Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string list;
  for (const auto& [first, second] : pairs) {
    if (!list.empty()) list += ",";
    list += "[" + JsonString(first) + "," + JsonString(second) + "]";
  }
  return Add("[" + list + "]");
}

}  // namespace tolvane

#pragma once
// The arguments of a page script's call, in the order of the function's
// parameters, as one JSON list: ScriptArgs().Int(640).Text("#main").

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

class ScriptArgs {
 public:
  ScriptArgs& Int(int value);
  ScriptArgs& Text(const std::string& value);
  // A list of strings.
  ScriptArgs& Texts(const std::vector<std::string>& values);
  // A list of [first, second] string pairs.
  ScriptArgs& Pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

  // The arguments as a JSON list: [640,"#main"].
  std::string Json() const { return "[" + items_ + "]"; }

 private:
  ScriptArgs& Add(const std::string& json);

  std::string items_;
};

}  // namespace tolvane

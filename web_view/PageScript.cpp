#include "web_view/PageScript.h"

namespace tolvane {

std::string ScriptCallBody(const PageScript& script) {
  return std::string(script.source) + "\nreturn " + script.name + "(...JSON.parse(args));\n";
}

std::string RunOnceSource(const PageScript& script) {
  return std::string("(() => {\n") + script.source + "\n" + script.name + "();\n})();\n";
}

}  // namespace tolvane

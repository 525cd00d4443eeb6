#pragma once
// The program's page scripts: JavaScript functions, one to a file in
// web_view/scripts/, built into the program at build time; the generated
// web_view/PageScripts.h names each as page_scripts::kName.

#include <string>

namespace tolvane {

// One page script: the function `name` that web_view/scripts/NAME.js
// declares, and the source that declares it, after the declarations of the
// scripts it calls.
struct PageScript {
  const char* name;
  const char* source;
};

// The body of an async function that returns what `script` returns when
// called with the arguments of the JSON list in the function's parameter
// `args` (ScriptArgs::Json()).
std::string ScriptCallBody(const PageScript& script);

// A script that calls `script` once, with no arguments; what it declares
// stays out of the globals of the page it runs in.
std::string RunOnceSource(const PageScript& script);

}  // namespace tolvane

#pragma once
// The plain message box: one text, one OK button, the program's default title.

#include <functional>
#include <string>

namespace Gtk {
class Window;
}

namespace tolvane {

// The default title: the program file's name up to its first dot, with every
// letter after the first in lower case ("tolvane" -> "Tolvane").
std::string DefaultTitle(const std::string& program_path);

// Sets the program path that the default title is made from (argv[0]).
void SetProgramPath(const std::string& program_path);
std::string ProgramTitle();

// Shows the message modally over `parent` (may be null) and returns when the
// user has dismissed it.
void ShowMessage(Gtk::Window* parent, const std::string& text);

// Test seam: while a hook is set, messages go to it instead of a dialog.
using MessageHook = std::function<void(const std::string& title, const std::string& text)>;
void SetMessageHook(MessageHook hook);

}  // namespace tolvane

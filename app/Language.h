#pragma once
// The window's one language: its own texts are Korean, and the toolkit's
// (the file chooser's labels and places, the names of keys) are asked for in
// Korean too, where the system has them.

namespace tolvane {

// Sets the program's locale from the environment, as the toolkit would, but
// with a Korean locale for messages where one is installed, whatever the
// environment says; the toolkit is told not to set the locale itself. Call
// before the toolkit starts. Only this process changes: the web engine's
// processes, and the languages pages are asked for in, follow the
// environment as before. Returns false when no Korean locale is installed
// (the toolkit's texts then stay in the environment's language).
bool UseKoreanMessages();

}  // namespace tolvane

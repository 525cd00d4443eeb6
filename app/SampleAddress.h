#pragma once
// The address the address box offers when the program starts.

#include <string>

namespace tolvane {

// The file:// address of the sample page shipped with the program: beside the
// program in a build tree, in the data folder once installed (both
// ../share/tolvane/sample.html from the program's folder); "about:blank" when
// the page is not there.
std::string SampleAddress();

}  // namespace tolvane

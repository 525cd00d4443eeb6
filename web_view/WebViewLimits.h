#pragma once
// How long a web view waits for each kind of answer from its page.

#include <chrono>

namespace tolvane {

struct WebViewLimits {
  std::chrono::milliseconds script{10000};     // one script call into the page
  std::chrono::milliseconds layout{10000};     // a size change to be laid out
  std::chrono::milliseconds snapshot{30000};   // one snapshot of the view
  std::chrono::milliseconds content{3000};     // loads started by a size change
  std::chrono::milliseconds clear_data{5000};  // clearing website data before a capture
};

}  // namespace tolvane

#pragma once
// A window that nobody sees, holding a web view placed and sized as the main
// window holds its own, so that both capture a page the same way.

#include <gtkmm/layout.h>
#include <gtkmm/offscreenwindow.h>

#include "web_view/WebView.h"

namespace tolvane::cli {

class CaptureHost {
 public:
  explicit CaptureHost(const EngineOptions& engine = {});
  ~CaptureHost();

  WebView& view() { return view_; }

 private:
  Gtk::OffscreenWindow window_;
  Gtk::Layout layout_;
  WebView view_;
};

}  // namespace tolvane::cli

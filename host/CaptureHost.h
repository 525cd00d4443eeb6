#pragma once
// A window that nobody sees, holding a web view placed and sized as the main
// window holds its own, so that both capture a page the same way. Plain GTK:
// the command and the service load no C++ toolkit bindings.

#include <gtk/gtk.h>

#include <memory>

#include "web_view/WebView.h"

namespace tolvane::cli {

class CaptureHost {
 public:
  explicit CaptureHost(const EngineOptions& engine = {});
  ~CaptureHost();
  CaptureHost(const CaptureHost&) = delete;
  CaptureHost& operator=(const CaptureHost&) = delete;

  WebView& view() { return view_; }

 private:
  struct WindowDestroyer {
    void operator()(GtkWidget* window) const { gtk_widget_destroy(window); }
  };
  // The toplevel window owns the layout in it; the view is the layout's child.
  std::unique_ptr<GtkWidget, WindowDestroyer> window_;
  GtkWidget* layout_;
  WebView view_;
};

}  // namespace tolvane::cli

#include "host/CaptureHost.h"

#include <chrono>

#include "web_view/ViewPlacement.h"

namespace tolvane::cli {

CaptureHost::CaptureHost(const EngineOptions& engine)
    : window_(gtk_offscreen_window_new()),
      layout_(gtk_layout_new(nullptr, nullptr)),
      view_(engine) {
  // The main window's client area is 440 x 181 with the view at (-100, 53),
  // 50 x 312: the page is first laid out in a view of that size.
  gtk_layout_set_size(GTK_LAYOUT(layout_), kHostWidth, kHostHeight);
  gtk_widget_set_size_request(window_.get(), kHostWidth, kHostHeight);
  gtk_container_add(GTK_CONTAINER(window_.get()), layout_);
  GtkWidget* view = view_.widget();
  gtk_widget_set_size_request(view, kViewPlacement.width, kViewPlacement.height);
  gtk_layout_put(GTK_LAYOUT(layout_), view, kViewPlacement.left, kViewPlacement.top);
  gtk_widget_show_all(window_.get());
  // Let the window be mapped and the view allocated before the first capture.
  WaitUntil(
      [view] {
        return gtk_widget_get_mapped(view) &&
               gtk_widget_get_allocated_height(view) == kViewPlacement.height;
      },
      std::chrono::milliseconds(2000));
}

// The view leaves the layout before the engine's objects go; the window, with
// the layout in it, goes last.
CaptureHost::~CaptureHost() { gtk_container_remove(GTK_CONTAINER(layout_), view_.widget()); }

}  // namespace tolvane::cli

#include "host/CaptureHost.h"

#include <chrono>

#include "web_view/ViewPlacement.h"

namespace tolvane::cli {

CaptureHost::CaptureHost(const EngineOptions& engine) : view_(engine) {
  // The main window's client area is 440 x 181 with the view at (-100, 53),
  // 50 x 312: the page is first laid out in a view of that size.
  layout_.set_size(kHostWidth, kHostHeight);
  window_.set_size_request(kHostWidth, kHostHeight);
  window_.add(layout_);
  Gtk::Widget* view = Glib::wrap(view_.widget());
  view->set_size_request(kViewPlacement.width, kViewPlacement.height);
  layout_.put(*view, kViewPlacement.left, kViewPlacement.top);
  window_.show_all();
  // Let the window be mapped and the view allocated before the first capture.
  WaitUntil(
      [view] {
        return view->get_mapped() && view->get_allocated_height() == kViewPlacement.height;
      },
      std::chrono::milliseconds(2000));
}

CaptureHost::~CaptureHost() { layout_.remove(*Glib::wrap(view_.widget())); }

}  // namespace tolvane::cli

#include "cli/CaptureHost.h"

#include <chrono>

namespace tolvane::cli {

CaptureHost::CaptureHost() {
  // The main window's client area is 440 x 181 with the view at (-100, 53),
  // 50 x 312: the page is first laid out in a view of that size.
  layout_.set_size(440, 181);
  window_.set_size_request(440, 181);
  window_.add(layout_);
  Gtk::Widget* view = Glib::wrap(view_.widget());
  view->set_size_request(50, 312);
  layout_.put(*view, -100, 53);
  window_.show_all();
  // Let the window be mapped and the view allocated before the first capture.
  WaitUntil([view] { return view->get_mapped() && view->get_allocated_height() == 312; },
            std::chrono::milliseconds(2000));
}

CaptureHost::~CaptureHost() { layout_.remove(*Glib::wrap(view_.widget())); }

}  // namespace tolvane::cli

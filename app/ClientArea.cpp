#include "app/ClientArea.h"

namespace tolvane {
namespace {

// A callback for every child but one.
struct AllBut {
  GtkWidget* left_out;
  GtkCallback callback;
  gpointer data;
};

void CallUnlessLeftOut(GtkWidget* widget, gpointer all_but) {
  const auto* a = static_cast<AllBut*>(all_but);
  if (widget != a->left_out) a->callback(widget, a->data);
}

}  // namespace

ClientArea::ClientArea() : Glib::ObjectBase("TolvaneClientArea") {}

ClientArea::~ClientArea() {
  // Taking the window down removes only the children the layout lists.
  if (unlisted_ != nullptr) remove(*unlisted_);
}

void ClientArea::PutUnlisted(Gtk::Widget& child, int x, int y) {
  put(child, x, y);
  unlisted_ = &child;
  child.show();
}

void ClientArea::forall_vfunc(gboolean include_internals, GtkCallback callback,
                              gpointer callback_data) {
  // The toolkit's own passes (drawing, mapping, styles) ask for the
  // internal children as well; the lists of children do not.
  if (include_internals || unlisted_ == nullptr) {
    Gtk::Layout::forall_vfunc(include_internals, callback, callback_data);
    return;
  }
  AllBut all_but{unlisted_->gobj(), callback, callback_data};
  Gtk::Layout::forall_vfunc(include_internals, CallUnlessLeftOut, &all_but);
}

}  // namespace tolvane

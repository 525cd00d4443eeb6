#pragma once
// The main window's client area: a Gtk::Layout that holds every control at
// its place, and one child that it keeps to itself. The web view is drawn,
// allocated and mapped with the others, but the layout does not list it
// among its children: assistive technology, which reads the window's
// widgets from those lists, never meets a control that nobody can see or
// reach, and the toolkit's walks over the controls (show_all) pass it by.

#include <gtkmm/layout.h>

namespace tolvane {

class ClientArea : public Gtk::Layout {
 public:
  ClientArea();
  ~ClientArea() override;

  // Puts `child` at (x, y) as the child kept out of the lists, and shows it.
  void PutUnlisted(Gtk::Widget& child, int x, int y);

 protected:
  void forall_vfunc(gboolean include_internals, GtkCallback callback,
                    gpointer callback_data) override;

 private:
  Gtk::Widget* unlisted_ = nullptr;
};

}  // namespace tolvane

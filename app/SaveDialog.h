#pragma once
// The save-file dialog: one filter, no question before replacing a file the
// user names, an initial folder that follows the last save, and a suggested
// name that is free in the folder.

#include <functional>
#include <optional>
#include <string>

namespace Gtk {
class Window;
}

namespace tolvane {

class SaveDialog {
 public:
  // Shows the dialog modally; returns the chosen full path, or nothing when
  // the user cancelled. The name field starts with `name` (made from the
  // address), numbered so that no file of that name is in the folder yet.
  std::optional<std::string> Execute(Gtk::Window& parent, const std::string& name);

  // The folder the dialog opens in; empty: the current folder, as the toolkit
  // would choose.
  const std::string& initial_dir() const { return initial_dir_; }
  void set_initial_dir(std::string dir) { initial_dir_ = std::move(dir); }
  // The folder and the name offered by the last Execute.
  const std::string& folder() const { return folder_; }
  const std::string& suggested_name() const { return suggested_name_; }

  // Test seam: while set, Execute asks this instead of showing the dialog.
  using Hook = std::function<std::optional<std::string>(const SaveDialog&)>;
  static void SetHook(Hook hook);

 private:
  std::string initial_dir_;
  std::string folder_;
  std::string suggested_name_;
};

}  // namespace tolvane

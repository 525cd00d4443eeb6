#pragma once
// The save-file dialog: one filter, no question before replacing a file, and
// an initial folder that follows the last save.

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
  // the user cancelled.
  std::optional<std::string> Execute(Gtk::Window& parent);

  // The name as the user chose it last time, offered again next time.
  const std::string& file_name() const { return file_name_; }
  void set_file_name(std::string name) { file_name_ = std::move(name); }
  // The folder the dialog opens in; empty lets the toolkit choose.
  const std::string& initial_dir() const { return initial_dir_; }
  void set_initial_dir(std::string dir) { initial_dir_ = std::move(dir); }

  // Test seam: while set, Execute asks this instead of showing the dialog.
  using Hook = std::function<std::optional<std::string>(const SaveDialog&)>;
  static void SetHook(Hook hook);

 private:
  std::string file_name_;
  std::string initial_dir_;
};

}  // namespace tolvane

#pragma once
// The save-file dialog: a JPEG and a PNG filter, no question before
// replacing a file the user names, an initial folder that follows the last
// save, a suggested name that is free in the folder, and an answer as soon as
// the user gives it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class FileChooserDialog;
class Window;
}  // namespace Gtk

namespace tolvane {

class SaveDialog {
 public:
  SaveDialog();
  ~SaveDialog();
  SaveDialog(const SaveDialog&) = delete;
  SaveDialog& operator=(const SaveDialog&) = delete;

  // Shows the dialog modally; returns the chosen full path, or nothing when
  // the user cancelled. The name field starts with `name` (made from the
  // address), numbered so that no file of that name is in the folder yet.
  // The dialog is hidden again by the time it returns.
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
  struct Toolkit;
  // Made at the first Execute and kept, hidden, between Saves: taking the
  // toolkit's file chooser down takes 10-25 ms, which would come between
  // the user's answer and the capture.
  std::unique_ptr<Toolkit> toolkit_;
  std::string initial_dir_;
  std::string folder_;
  std::string suggested_name_;
  // The name the offer was made from, for a change of folder.
  std::string offered_from_;
};

}  // namespace tolvane

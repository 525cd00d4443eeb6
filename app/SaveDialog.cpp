#include "app/SaveDialog.h"

#include <glibmm/miscutils.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/stock.h>

namespace tolvane {
namespace {

SaveDialog::Hook& HookStore() {
  static SaveDialog::Hook hook;
  return hook;
}

}  // namespace

void SaveDialog::SetHook(Hook hook) { HookStore() = std::move(hook); }

std::optional<std::string> SaveDialog::Execute(Gtk::Window& parent) {
  std::optional<std::string> chosen;
  if (HookStore()) {
    chosen = HookStore()(*this);
  } else {
    Gtk::FileChooserDialog dialog(parent, "다른 이름으로 저장", Gtk::FILE_CHOOSER_ACTION_SAVE);
    dialog.add_button("취소", Gtk::RESPONSE_CANCEL);
    dialog.add_button("저장", Gtk::RESPONSE_ACCEPT);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
    // Replacing a file needs no question, as in the rest of the program.
    dialog.set_do_overwrite_confirmation(false);
    dialog.set_resizable(true);
    dialog.set_local_only(true);

    auto filter = Gtk::FileFilter::create();
    filter->set_name("Jpeg File(*.JPG)");
    // *.JPG in any case: jpg, JPG, Jpg, ...
    filter->add_pattern("*.[Jj][Pp][Gg]");
    dialog.add_filter(filter);
    dialog.set_filter(filter);

    if (!initial_dir_.empty()) dialog.set_current_folder(initial_dir_);
    if (!file_name_.empty()) dialog.set_current_name(Glib::path_get_basename(file_name_));

    if (dialog.run() == Gtk::RESPONSE_ACCEPT) {
      const std::string name = dialog.get_filename();
      if (!name.empty()) chosen = name;
    }
  }
  if (chosen) file_name_ = *chosen;
  return chosen;
}

}  // namespace tolvane

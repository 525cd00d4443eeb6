#include "app/SaveDialog.h"

#include <glibmm/miscutils.h>
#include <gtkmm/filechooserdialog.h>

#include "app/Messages.h"
#include "app/SuggestedName.h"

namespace tolvane {
namespace {

SaveDialog::Hook& HookStore() {
  static SaveDialog::Hook hook;
  return hook;
}

}  // namespace

void SaveDialog::SetHook(Hook hook) { HookStore() = std::move(hook); }

std::optional<std::string> SaveDialog::Execute(Gtk::Window& parent, const std::string& name) {
  folder_ = initial_dir_.empty() ? Glib::get_current_dir() : initial_dir_;
  suggested_name_ = FreeNameIn(folder_, name);
  if (HookStore()) return HookStore()(*this);

  Gtk::FileChooserDialog dialog(parent, messages::kSaveDialogTitle, Gtk::FILE_CHOOSER_ACTION_SAVE);
  dialog.add_button(messages::kCancelLabel, Gtk::RESPONSE_CANCEL);
  dialog.add_button(messages::kSaveLabel, Gtk::RESPONSE_ACCEPT);
  dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
  // Replacing a file the user names needs no question, as in the rest of the
  // program; the name offered is never one that exists.
  dialog.set_do_overwrite_confirmation(false);
  dialog.set_resizable(true);
  dialog.set_local_only(true);

  auto filter = Gtk::FileFilter::create();
  filter->set_name("Jpeg File(*.JPG)");
  // *.JPG in any case: jpg, JPG, Jpg, ...
  filter->add_pattern("*.[Jj][Pp][Gg]");
  dialog.add_filter(filter);
  dialog.set_filter(filter);

  dialog.set_current_folder(folder_);
  dialog.set_current_name(suggested_name_);
  // In another folder the offered name may be taken: while the user has not
  // typed a name of their own, the offer follows the folder.
  dialog.signal_current_folder_changed().connect([&] {
    const std::string folder = dialog.get_current_folder();
    if (folder.empty() || dialog.get_current_name() != suggested_name_) return;
    folder_ = folder;
    suggested_name_ = FreeNameIn(folder_, name);
    dialog.set_current_name(suggested_name_);
  });

  std::optional<std::string> chosen;
  if (dialog.run() == Gtk::RESPONSE_ACCEPT) {
    const std::string file = dialog.get_filename();
    if (!file.empty()) chosen = file;
  }
  return chosen;
}

}  // namespace tolvane

#include "app/SaveDialog.h"

#include <glibmm/miscutils.h>
#include <gtkmm/button.h>
#include <gtkmm/filechooserdialog.h>

#include "app/Messages.h"
#include "app/NameRule.h"
#include "app/SuggestedName.h"

namespace tolvane {
namespace {

SaveDialog::Hook& HookStore() {
  static SaveDialog::Hook hook;
  return hook;
}

// The dialog's accept button, which answers the moment it is activated.
// Return in the name field activates the dialog's default button, and once
// the file chooser has looked at the name it activates it again; a toolkit
// button shows itself pressed for 250 ms each time before it answers, and
// the user would wait half a second for the capture to start.
//
// The file chooser takes the folder it is given a moment after it shows, and
// until then it drops an answer without a word (it cannot tell the name's
// folder yet); an answer that comes that early waits for the folder.
class AnswerButton : public Gtk::Button {
 public:
  explicit AnswerButton(const Glib::ustring& label)
      : Glib::ObjectBase("TolvaneAnswerButton"), Gtk::Button(label) {}

  // Whether the chooser has the folder it was last given.
  void SetReady(bool ready) {
    ready_ = ready;
    if (ready_ && waiting_) {
      waiting_ = false;
      clicked();
    }
  }

 protected:
  void on_activate() override {
    if (ready_) {
      clicked();
    } else {
      waiting_ = true;
    }
  }

 private:
  bool ready_ = false;
  bool waiting_ = false;
};

}  // namespace

struct SaveDialog::Toolkit {
  Toolkit(Gtk::Window& parent, SaveDialog& owner);
  // The kind of picture the chosen filter shows.
  PictureFormat Format() const {
    return dialog.get_filter() == png ? PictureFormat::kPng : PictureFormat::kJpeg;
  }

  Gtk::FileChooserDialog dialog;
  AnswerButton accept{messages::kSaveLabel};
  Glib::RefPtr<Gtk::FileFilter> jpeg = Gtk::FileFilter::create();
  Glib::RefPtr<Gtk::FileFilter> png = Gtk::FileFilter::create();
};

SaveDialog::Toolkit::Toolkit(Gtk::Window& parent, SaveDialog& owner)
    : dialog(parent, messages::kSaveDialogTitle, Gtk::FILE_CHOOSER_ACTION_SAVE) {
  dialog.add_button(messages::kCancelLabel, Gtk::RESPONSE_CANCEL);
  dialog.add_action_widget(accept, Gtk::RESPONSE_ACCEPT);
  accept.set_can_default(true);
  accept.show();
  dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
  // Replacing a file the user names needs no question, as in the rest of the
  // program; the name offered is never one that exists.
  dialog.set_do_overwrite_confirmation(false);
  dialog.set_resizable(true);
  dialog.set_local_only(true);

  jpeg->set_name(messages::kJpegFilterName);
  // *.JPG in any case: jpg, JPG, Jpg, ...
  jpeg->add_pattern("*.[Jj][Pp][Gg]");
  png->set_name(messages::kPngFilterName);
  png->add_pattern("*.[Pp][Nn][Gg]");
  dialog.add_filter(jpeg);
  dialog.add_filter(png);
  dialog.set_filter(jpeg);

  // The name's ending follows the filter the user picks.
  dialog.property_filter().signal_changed().connect([this, &owner] {
    const std::string name = dialog.get_current_name();
    std::string changed = WithEndingOf(name, Format());
    if (changed == name) return;
    if (name == owner.suggested_name_) {
      // The offer, made again with the other ending: that name may be taken.
      changed = FreeNameIn(owner.folder_, WithEndingOf(owner.offered_from_, Format()));
      owner.suggested_name_ = changed;
    }
    dialog.set_current_name(changed);
  });
  // In another folder the offered name may be taken: while the user has not
  // typed a name of their own, the offer follows the folder.
  dialog.signal_current_folder_changed().connect([this, &owner] {
    const std::string folder = dialog.get_current_folder();
    // An answer can be taken once the chooser is in a folder.
    accept.SetReady(!folder.empty());
    if (folder.empty() || dialog.get_current_name() != owner.suggested_name_) return;
    owner.folder_ = folder;
    owner.suggested_name_ = FreeNameIn(folder, WithEndingOf(owner.offered_from_, Format()));
    dialog.set_current_name(owner.suggested_name_);
  });
}

SaveDialog::SaveDialog() = default;
SaveDialog::~SaveDialog() = default;

void SaveDialog::SetHook(Hook hook) { HookStore() = std::move(hook); }

std::optional<std::string> SaveDialog::Execute(Gtk::Window& parent, const std::string& name) {
  folder_ = initial_dir_.empty() ? Glib::get_current_dir() : initial_dir_;
  offered_from_ = name;
  if (HookStore()) {
    suggested_name_ = FreeNameIn(folder_, name);
    return HookStore()(*this);
  }
  const bool fresh = !toolkit_;
  if (fresh) toolkit_ = std::make_unique<Toolkit>(parent, *this);
  Gtk::FileChooserDialog& dialog = toolkit_->dialog;
  dialog.set_transient_for(parent);
  // The offer takes the ending of the filter the user left chosen.
  suggested_name_ = FreeNameIn(folder_, WithEndingOf(name, toolkit_->Format()));
  // Ready from the last Save when the chooser stays in its folder; a new
  // chooser, or one sent elsewhere, reports its folder once it is in it.
  toolkit_->accept.SetReady(!fresh && dialog.get_current_folder() == folder_);
  dialog.set_current_folder(folder_);
  dialog.set_current_name(suggested_name_);

  const int response = dialog.run();
  // Hidden at once: the capture starts on this answer, and the dialog is
  // kept for the next Save.
  dialog.hide();
  if (response != Gtk::RESPONSE_ACCEPT) return std::nullopt;
  const std::string file = dialog.get_filename();
  if (file.empty()) return std::nullopt;
  return file;
}

}  // namespace tolvane

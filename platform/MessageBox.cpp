#include "platform/MessageBox.h"

#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include <cctype>

namespace tolvane {
namespace {

std::string& ProgramPathStore() {
  static std::string path = "tolvane";
  return path;
}

MessageHook& HookStore() {
  static MessageHook hook;
  return hook;
}

}  // namespace

std::string DefaultTitle(const std::string& program_path) {
  std::string name = program_path;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      name[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
  }
  return name;
}

void SetProgramPath(const std::string& program_path) { ProgramPathStore() = program_path; }

std::string ProgramTitle() { return DefaultTitle(ProgramPathStore()); }

void SetMessageHook(MessageHook hook) { HookStore() = std::move(hook); }

void ShowMessage(Gtk::Window* parent, const std::string& text) {
  if (HookStore()) {
    HookStore()(ProgramTitle(), text);
    return;
  }
  // A dialog without a parent would open wherever the window manager likes;
  // with one, it stays above the main window.
  Gtk::MessageDialog dialog(text, /*use_markup=*/false, Gtk::MESSAGE_OTHER, Gtk::BUTTONS_OK,
                            /*modal=*/true);
  if (parent != nullptr) dialog.set_transient_for(*parent);
  // Long file names have no spaces to wrap at: they wrap anywhere, so the box
  // stays narrower than the screen.
  for (Gtk::Widget* child : dialog.get_message_area()->get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    }
  }
  dialog.set_title(ProgramTitle());
  dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  dialog.run();
}

}  // namespace tolvane

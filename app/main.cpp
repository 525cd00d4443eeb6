// Tolvane: saves a whole web page as one picture.
#include <glib.h>
#include <glibmm/miscutils.h>
#include <gtkmm/application.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Language.h"
#include "app/SampleAddress.h"
#include "app/StartAddress.h"
#include "app/Unit1.h"
#include "base/ForeignOutput.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv) {
  tolvane::KeepForeignOutputOff();
  tolvane::SetProgramPath(argv[0]);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (auto text = tolvane::InformationAsked(arguments, TOLVANE_VERSION)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  // `tolvane [URL]`: a usage error is told on this terminal, whichever
  // window would have taken the address.
  const auto address =
      tolvane::StartAddress(arguments, tolvane::SampleAddress(), Glib::get_current_dir());
  if (!address.ok()) {
    std::fprintf(stderr, "%s\n", address.error().message.c_str());
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "tolvane: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  tolvane::UseKoreanMessages();
  // The program keeps no state: the toolkit's own settings (the file
  // dialog's size and sorting) stay in memory instead of the desktop's
  // settings store.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  // The window's class, which the desktop entry's StartupWMClass names, and
  // the program's name to assistive technology; whatever the program file is
  // called. (The desktop finds the entry by the application id as well.)
  g_set_prgname(tolvane::kWindowClass);
  // One window on a desktop session: a later `tolvane URL` hands its command
  // line to the program that is running, and ends. Without a session bus
  // every launch is a program of its own.
  auto app =
      Gtk::Application::create(tolvane::kApplicationId, Gio::APPLICATION_HANDLES_COMMAND_LINE);
  std::unique_ptr<tolvane::TForm1> form;
  app->signal_command_line().connect(
      [&](const Glib::RefPtr<Gio::ApplicationCommandLine>& command) {
        int count = 0;
        char** given = command->get_arguments(count);
        const std::vector<std::string> words(given + std::min(count, 1), given + count);
        g_strfreev(given);
        // Read where that launch was started, as this one was read above.
        const auto asked =
            tolvane::StartAddress(words, tolvane::SampleAddress(), command->get_cwd());
        if (!asked.ok()) return 2;
        if (!form) {
          form = std::make_unique<tolvane::TForm1>(asked.value());
          tolvane::Form1 = form.get();
          app->add_window(*form);
          form->show();
        } else {
          if (!words.empty()) form->OpenAddress(asked.value());
          form->present();
        }
        return 0;
      },
      false);
  const int status = app->run(argc, argv);
  tolvane::Form1 = nullptr;
  return status;
}

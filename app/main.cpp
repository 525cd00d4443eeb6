// Tolvane: saves a whole web page as one JPEG picture.
#include <glib.h>
#include <glibmm/miscutils.h>
#include <gtkmm/application.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/SampleAddress.h"
#include "app/StartAddress.h"
#include "app/Unit1.h"
#include "base/ForeignOutput.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv) {
  tolvane::KeepForeignOutputOff();
  tolvane::SetProgramPath(argv[0]);
  // `tolvane [URL]`: the address the box starts with.
  const auto address = tolvane::StartAddress(std::vector<std::string>(argv + 1, argv + argc),
                                             tolvane::SampleAddress(), Glib::get_current_dir());
  if (!address.ok()) {
    std::fprintf(stderr, "%s\n", address.error().message.c_str());
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "tolvane: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  // The program keeps no state: the toolkit's own settings (the file
  // dialog's size and sorting) stay in memory instead of the desktop's
  // settings store.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  // The window's class, which the desktop entry's StartupWMClass names, and
  // the program's name to assistive technology; whatever the program file is
  // called. (The desktop finds the entry by the application id as well.)
  g_set_prgname(tolvane::kWindowClass);
  // The command line has been read; the application object gets none of it.
  auto app = Gtk::Application::create(tolvane::kApplicationId, Gio::APPLICATION_NON_UNIQUE);
  tolvane::TForm1 form(address.value());
  tolvane::Form1 = &form;
  return app->run(form);
}

// Tolvane: saves a whole web page as one JPEG picture.
#include <glib.h>
#include <gtkmm/application.h>

#include <cstdio>
#include <cstdlib>

#include "app/SampleAddress.h"
#include "app/Unit1.h"
#include "platform/ForeignOutput.h"
#include "platform/MessageBox.h"

int main(int, char** argv) {
  tolvane::KeepForeignOutputOff();
  tolvane::SetProgramPath(argv[0]);
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "tolvane: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  // The program keeps no state: the toolkit's own settings (the file
  // dialog's size and sorting) stay in memory instead of the desktop's
  // settings store.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  // The program reads no command line; the application object gets none.
  auto app = Gtk::Application::create("org.tolvane.Tolvane", Gio::APPLICATION_NON_UNIQUE);
  tolvane::TForm1 form(tolvane::SampleAddress());
  tolvane::Form1 = &form;
  return app->run(form);
}

// Tolvane: saves a whole web page as one JPEG picture.
#include <gtkmm/application.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Unit1.h"
#include "platform/GObjectPtr.h"
#include "platform/MessageBox.h"

namespace {

// The sample page shipped with the program: beside the program in a build
// tree, in the data folder once installed; both are ../share/tolvane.
std::string DefaultAddress() {
  tolvane::GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) {
    tolvane::GCharPtr bin_dir(g_path_get_dirname(exe.get()));
    tolvane::GCharPtr page(
        g_build_filename(bin_dir.get(), "..", "share", "tolvane", "sample.html", nullptr));
    tolvane::GCharPtr canonical(g_canonicalize_filename(page.get(), nullptr));
    if (g_file_test(canonical.get(), G_FILE_TEST_IS_REGULAR)) {
      tolvane::GCharPtr uri(g_filename_to_uri(canonical.get(), nullptr, nullptr));
      if (uri) return uri.get();
    }
  }
  return "about:blank";
}

}  // namespace

int main(int, char** argv) {
  tolvane::SetProgramPath(argv[0]);
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "tolvane: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  // The program reads no command line; the application object gets none.
  auto app = Gtk::Application::create("org.tolvane.Tolvane", Gio::APPLICATION_NON_UNIQUE);
  tolvane::TForm1 form(DefaultAddress());
  tolvane::Form1 = &form;
  return app->run(form);
}

// Test entry: GTK, and gtkmm's wrappers over it, are initialised once when a
// display is there, so the same main serves tests that need a window and
// those that do not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DISPLAY") != nullptr) {
    gtk_init(&argc, &argv);
    // Safe to repeat: tests that call it again themselves are unaffected.
    Gtk::Main::init_gtkmm_internals();
  }
  return RUN_ALL_TESTS();
}

// Test entry: GTK is initialised once when a display is there, so the same
// main serves tests that need a window and those that do not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DISPLAY") != nullptr) gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}

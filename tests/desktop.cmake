# The window on a desktop: its keys, the address from the command line, the
# name the save dialog offers, drops, message boxes, accessibility through
# AT-SPI, and the logic behind them.
tolvane_add_test(DesktopLogicTest DesktopLogicTest.cpp LIBS tolvane_app)

tolvane_add_test(DesktopWindowTest DesktopWindowTest.cpp
  LIBS tolvane_app tolvane_xdriver DISPLAY)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
tolvane_add_test(DesktopProgramTest DesktopProgramTest.cpp
  LIBS tolvane_capture_harness tolvane_xdriver tolvane_window_shape tolvane_resources tolvane_bmp
       PkgConfig::GTKMM PkgConfig::X11
  DISPLAY TIMEOUT 600)
add_dependencies(DesktopProgramTest tolvane tolvane-xshot)

# Read through AT-SPI on a session bus of its own; the accessibility bus and
# its registry start on demand there.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_executable(AccessibilityTest AccessibilityTest.cpp)
target_link_libraries(AccessibilityTest PRIVATE tolvane_test_support tolvane_xdriver PkgConfig::ATSPI)
add_test(NAME AccessibilityTest
         COMMAND ${DBUS_RUN_SESSION} -- ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh
                 $<TARGET_FILE:AccessibilityTest>)
set_tests_properties(AccessibilityTest PROPERTIES TIMEOUT 300)
add_dependencies(AccessibilityTest tolvane)

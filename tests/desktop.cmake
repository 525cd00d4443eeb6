# The window on a desktop: its keys, the address from the command line, the
# name the save dialog offers, drops, message boxes, accessibility through
# AT-SPI, and the logic behind them.
tolvane_add_test(DesktopLogicTest DesktopLogicTest.cpp LIBS tolvane_app)

tolvane_add_test(DesktopWindowTest DesktopWindowTest.cpp
  LIBS tolvane_app tolvane_xdriver DISPLAY)

tolvane_add_test(DesktopProgramTest DesktopProgramTest.cpp
  LIBS tolvane_capture_harness tolvane_xdriver tolvane_window_shape tolvane_resources tolvane_bmp
       PkgConfig::GTKMM
  DISPLAY TIMEOUT 600)
add_dependencies(DesktopProgramTest tolvane tolvane-xshot)

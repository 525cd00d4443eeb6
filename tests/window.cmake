# The main window: its controls, layout, tab order and slider in-process; its
# outline from the skin; and the real program driven with xdotool.
add_library(tolvane_xdriver STATIC support/XDriver.cpp)

tolvane_add_test(WindowShapeTest WindowShapeTest.cpp
  LIBS tolvane_app)

tolvane_add_test(WindowTest WindowTest.cpp LIBS tolvane_app tolvane_xdriver DISPLAY)

tolvane_add_test(WindowDriveTest WindowDriveTest.cpp
  LIBS tolvane_xdriver tolvane_app
       PkgConfig::X11 PkgConfig::XEXT PkgConfig::GTKMM
  DISPLAY)
# It runs the program and the screen picture taker as they are built.
add_dependencies(WindowDriveTest tolvane tolvane-xshot)

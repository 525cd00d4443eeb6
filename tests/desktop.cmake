# The window on a desktop: its keys, the address from the command line, the
# name the save dialog offers, drops, message boxes, accessibility through
# AT-SPI, and the logic behind them.
tolvane_add_test(DesktopLogicTest DesktopLogicTest.cpp LIBS tolvane_app)

tolvane_add_test(DesktopWindowTest DesktopWindowTest.cpp
  LIBS tolvane_app tolvane_xdriver tolvane_capture_harness DISPLAY)

# The real program on a session bus of its own, as on a desktop (the
# application registers there and marks its window with its id).
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
set(WITH_SESSION_BUS ${CMAKE_CURRENT_SOURCE_DIR}/with-session-bus.sh)
add_executable(DesktopProgramTest DesktopProgramTest.cpp)
target_link_libraries(DesktopProgramTest PRIVATE tolvane_test_support tolvane_capture_harness
  tolvane_xdriver tolvane_app PkgConfig::GTKMM PkgConfig::X11)
target_compile_definitions(DesktopProgramTest PRIVATE TOLVANE_VERSION="${PROJECT_VERSION}")
add_test(NAME DesktopProgramTest
         COMMAND ${WITH_SESSION_BUS} ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh
                 $<TARGET_FILE:DesktopProgramTest>)
set_tests_properties(DesktopProgramTest PROPERTIES TIMEOUT 600)
add_dependencies(DesktopProgramTest tolvane tolvane-xshot)

# Read through AT-SPI on a session bus of its own; the accessibility bus and
# its registry start on demand there.
add_executable(AccessibilityTest AccessibilityTest.cpp)
target_link_libraries(AccessibilityTest PRIVATE tolvane_test_support tolvane_xdriver PkgConfig::ATSPI)
add_test(NAME AccessibilityTest
         COMMAND ${WITH_SESSION_BUS} ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh
                 $<TARGET_FILE:AccessibilityTest>)
set_tests_properties(AccessibilityTest PROPERTIES TIMEOUT 300)
add_dependencies(AccessibilityTest tolvane)

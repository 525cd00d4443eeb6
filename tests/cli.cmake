# The command-line front-end: its options and batch lists, and the real
# program against pages served by the tests.
tolvane_add_test(CommandLineTest CommandLineTest.cpp LIBS tolvane_cli)
# It reads the README, the manual page and the completion from the source tree.
target_compile_definitions(CommandLineTest PRIVATE TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# tolvane-capture run as a program against pages served by the tests, by
# subject: its picture (the window's bytes, viewport, formats, HTTP errors),
# the page options, batches and the terminal, and the display.
add_library(tolvane_command_suite STATIC support/CommandSuite.cpp)
target_link_libraries(tolvane_command_suite PUBLIC tolvane_capture_harness)
tolvane_add_test(CommandPictureTest CommandPictureTest.cpp
  LIBS tolvane_command_suite tolvane_app DISPLAY TIMEOUT 600)
tolvane_add_test(CommandPageOptionTest CommandPageOptionTest.cpp
  LIBS tolvane_command_suite PkgConfig::SOUP DISPLAY TIMEOUT 600)
tolvane_add_test(CaptureCommandTest CaptureCommandTest.cpp
  LIBS tolvane_command_suite DISPLAY TIMEOUT 600)
tolvane_add_test(CommandDisplayTest CommandDisplayTest.cpp
  LIBS tolvane_command_suite tolvane_xdriver tolvane_web_view DISPLAY TIMEOUT 600)
# Logins, local HTML, parts of the page, WebP, devices and languages, JSON
# lines and the command's output, against a server that notes each request.
tolvane_add_test(CommandOptionsTest CommandOptionsTest.cpp
  LIBS tolvane_command_suite PkgConfig::WEBP DISPLAY TIMEOUT 900)
foreach(test CommandPictureTest CommandPageOptionTest CaptureCommandTest CommandDisplayTest
    CommandOptionsTest)
  add_dependencies(${test} tolvane-capture)
endforeach()
# The PNG encoder the command writes .png files with.
tolvane_add_test(PngEncoderTest PngEncoderTest.cpp LIBS tolvane_codec)
# tolvane-capture under faults: a tight-loop page at its memory limit, the
# signals that stop a run, closed standard output, a display the sandbox
# cannot reach, an empty list, and nothing left running once it has exited.
tolvane_add_test(CommandFaultTest CommandFaultTest.cpp
  LIBS tolvane_capture_harness tolvane_xdriver DISPLAY TIMEOUT 300)
add_dependencies(CommandFaultTest tolvane-capture)

# The command-line front-end: its options and batch lists, and the real
# program against pages served by the tests.
tolvane_add_test(CommandLineTest CommandLineTest.cpp LIBS tolvane_cli)
# It reads the README, the manual page and the completion from the source tree.
target_compile_definitions(CommandLineTest PRIVATE TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
tolvane_add_test(CaptureCommandTest CaptureCommandTest.cpp
  LIBS tolvane_app tolvane_capture_harness tolvane_codec PkgConfig::SOUP DISPLAY TIMEOUT 900)
add_dependencies(CaptureCommandTest tolvane-capture)
# Logins, local HTML, parts of the page, WebP, devices and languages, JSON
# lines and the command's output, against a server that notes each request.
tolvane_add_test(CaptureOptionsTest CaptureOptionsTest.cpp
  LIBS tolvane_capture_harness PkgConfig::WEBP DISPLAY TIMEOUT 900)
add_dependencies(CaptureOptionsTest tolvane-capture)
# The PNG encoder the command writes .png files with.
tolvane_add_test(PngEncoderTest PngEncoderTest.cpp LIBS tolvane_codec)
# tolvane-capture under faults: a tight-loop page at its memory limit, the
# signals that stop a run, closed standard output, a display the sandbox
# cannot reach, an empty list, and nothing left running once it has exited.
tolvane_add_test(CommandFaultTest CommandFaultTest.cpp
  LIBS tolvane_capture_harness DISPLAY TIMEOUT 300)
add_dependencies(CommandFaultTest tolvane-capture)

# Captures through the real engine, in a window like the main window's:
# pictures of fixture pages, faults and their messages, lazy content, and the
# real program driven as a user would.
# The tests' one decoder of pictures; it needs libjpeg and libpng and nothing
# else.
add_library(tolvane_test_jpeg STATIC support/JpegDecode.cpp)
target_link_libraries(tolvane_test_jpeg PUBLIC JPEG::JPEG PNG::PNG)
tolvane_add_test(JpegDecodeTest JpegDecodeTest.cpp LIBS tolvane_test_jpeg tolvane_codec)

add_library(tolvane_capture_harness STATIC
  support/CaptureHarness.cpp support/ProcessInfo.cpp support/OwnDisplay.cpp
  support/ServiceProcess.cpp)
target_link_libraries(tolvane_capture_harness PUBLIC
  tolvane_capture tolvane_fixture_server tolvane_test_jpeg tolvane_test_support PkgConfig::GTKMM)
# OwnDisplay.cpp finds tests/with-display.sh in the source tree.
target_compile_definitions(tolvane_capture_harness PRIVATE TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

tolvane_add_test(CaptureTest CaptureTest.cpp LIBS tolvane_capture_harness DISPLAY TIMEOUT 600)
tolvane_add_test(CaptureFaultTest CaptureFaultTest.cpp
  LIBS tolvane_capture_harness tolvane_app PkgConfig::SOUP DISPLAY TIMEOUT 600)
# Drives the real program with scripts/drive-window.sh.
tolvane_add_test(EndToEndTest EndToEndTest.cpp LIBS tolvane_capture_harness tolvane_xdriver DISPLAY TIMEOUT 300)
add_dependencies(EndToEndTest tolvane tolvane-xshot)
# Lazy images, observers, late web fonts and pages that never stop loading.
tolvane_add_test(LazyContentTest LazyContentTest.cpp LIBS tolvane_capture_harness DISPLAY TIMEOUT 300)
# Input while a capture runs: taken while the page loads, kept away while the
# view is enlarged.
tolvane_add_test(InputDuringCaptureTest InputDuringCaptureTest.cpp
  LIBS tolvane_capture_harness tolvane_app DISPLAY TIMEOUT 300)
# Pages laid out as real sites are: panes, viewport units, late content,
# transitions; once more at a toolkit scale of 2.
tolvane_add_test(RealLayoutTest RealLayoutTest.cpp LIBS tolvane_capture_harness DISPLAY TIMEOUT 300)
add_dependencies(RealLayoutTest tolvane-capture)
add_test(NAME RealLayoutScaleTest
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh $<TARGET_FILE:RealLayoutTest>
          --gtest_filter=RealLayoutTest.AToolkitScale*)
set_tests_properties(RealLayoutScaleTest PROPERTIES ENVIRONMENT GDK_SCALE=2 TIMEOUT 300)

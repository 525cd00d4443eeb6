# The local HTTP server tests and benchmarks load pages from (a library and
# the tolvane-fixture-server program), and tolvane-xshot, which takes a
# picture of the X root window for tests that look at the real window.

add_library(tolvane_fixture_server STATIC support/FixtureServer.cpp)
target_link_libraries(tolvane_fixture_server PUBLIC PkgConfig::GTKMM PkgConfig::SOUP PkgConfig::CAIRO)
target_compile_definitions(tolvane_fixture_server PRIVATE
  TOLVANE_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")

add_executable(tolvane-fixture-server support/FixtureServerMain.cpp)
target_link_libraries(tolvane-fixture-server PRIVATE tolvane_fixture_server)

add_executable(tolvane-xshot support/XShot.cpp)
target_link_libraries(tolvane-xshot PRIVATE PkgConfig::GTKMM)

# Runs on a display: part of it lays the pages out in the web engine.
tolvane_add_test(FixtureServerTest FixtureServerTest.cpp LIBS tolvane_fixture_server DISPLAY)

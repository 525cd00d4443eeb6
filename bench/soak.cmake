# A long session: 200 captures in one web view, with the resident memory along
# the way, leftovers in the output folder and the engine's processes at the
# end. Run by hand (it starts a private display when there is none):
#   tests/with-display.sh build/bin/tolvane-soak [CAPTURES]
if(TOLVANE_TESTS)
  add_executable(tolvane-soak SoakRun.cpp)
  target_link_libraries(tolvane-soak PRIVATE tolvane_capture_harness)
endif()

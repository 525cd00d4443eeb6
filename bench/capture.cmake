# Capture stage times and peak memory through the real engine, on pages served
# from 127.0.0.1. Run by hand (it starts a private display when there is none):
#   tests/with-display.sh build/bin/tolvane-bench-capture [RUNS]
# Uses the tests' capture harness and fixture server, so it comes with the tests.
if(TOLVANE_TESTS)
  add_executable(tolvane-bench-capture CaptureBench.cpp)
  target_link_libraries(tolvane-bench-capture PRIVATE tolvane_capture_harness)
endif()

# The least program that loads a page with the web engine, the floor a cold
# tolvane-capture is timed against. Run by bench/command.sh:
#   build/bin/tolvane-bench-engine-floor [--sandbox] URL
add_executable(tolvane-bench-engine-floor EngineFloor.cpp)
target_link_libraries(tolvane-bench-engine-floor PRIVATE PkgConfig::WEBKIT)

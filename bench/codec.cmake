# JPEG encoding speed against cjpeg on the same pixels. Run by hand:
#   build/bin/tolvane-bench-encoder
add_executable(tolvane-bench-encoder EncoderBench.cpp)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(tolvane-bench-encoder PRIVATE tolvane_codec PkgConfig::GLIB)

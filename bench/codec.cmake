# JPEG encoding speed against cjpeg on the same pixels. Run by hand:
#   build/bin/tolvane-bench-encoder
add_executable(tolvane-bench-encoder EncoderBench.cpp)
target_link_libraries(tolvane-bench-encoder PRIVATE tolvane_codec PkgConfig::GLIB)

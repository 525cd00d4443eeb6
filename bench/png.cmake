# PNG against JPEG encoding on the pixels of a real capture. Run by
# bench/command.sh, which captures the page first:
#   build/bin/tolvane-bench-png PICTURE.png
add_executable(tolvane-bench-png PngBench.cpp)
target_link_libraries(tolvane-bench-png PRIVATE tolvane_codec)

# Wrong addresses and file names, and pages that fight the capture: each ends
# in a picture or one clear message, and the same view captures the next page.
tolvane_add_test(BadInputTest BadInputTest.cpp LIBS tolvane_capture_harness tolvane_app
                 DISPLAY TIMEOUT 300)
tolvane_add_test(HostilePageTest HostilePageTest.cpp LIBS tolvane_capture_harness
                 DISPLAY TIMEOUT 600)

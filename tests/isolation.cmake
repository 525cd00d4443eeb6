# How addresses appear in messages.
tolvane_add_test(AddressTextTest AddressTextTest.cpp LIBS tolvane_web_view)
# The program from outside: the sandbox's state on standard error, nothing
# left in the cache folder.
tolvane_add_test(SandboxStateTest SandboxStateTest.cpp
  LIBS tolvane_fixture_server tolvane_web_view DISPLAY TIMEOUT 300)
add_dependencies(SandboxStateTest tolvane-capture)

# How addresses appear in messages.
tolvane_add_test(AddressTextTest AddressTextTest.cpp LIBS tolvane_web_view)

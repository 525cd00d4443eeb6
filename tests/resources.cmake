# The bitmap decoder, and the pictures built into the program.
tolvane_add_test(BmpImageTest BmpImageTest.cpp LIBS tolvane_app)

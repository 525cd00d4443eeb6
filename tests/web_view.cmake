# The web view's own logic, without an engine or a display: the page scripts
# as they are built in, and the arguments they are called with.
tolvane_add_test(PageScriptTest PageScriptTest.cpp LIBS tolvane_web_view)

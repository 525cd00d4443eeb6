# The web view's own logic, without an engine or a display: the page scripts
# as they are built in and the arguments they are called with, and the load's
# state fed sequences of the engine's reports.
tolvane_add_test(PageScriptTest PageScriptTest.cpp LIBS tolvane_web_view)
tolvane_add_test(LoadStateTest LoadStateTest.cpp LIBS tolvane_web_view)

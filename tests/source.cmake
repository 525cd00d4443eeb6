# Checks over the source tree itself: every Korean message in its level's
# messages layer (scripts/check-messages.sh).
add_test(NAME MessagesInTheirLayers COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-messages.sh)

# The README's examples, run as a reader copies them against a local site
# (tests/readme-examples.sh), so the README keeps saying what the program does.
add_test(NAME ReadmeExamples
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh
    bash ${CMAKE_CURRENT_SOURCE_DIR}/readme-examples.sh $<TARGET_FILE_DIR:tolvane-capture>)
set_tests_properties(ReadmeExamples PROPERTIES TIMEOUT 300)

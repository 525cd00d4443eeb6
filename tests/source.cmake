# Checks over the source tree itself: every Korean message in its level's
# messages layer (scripts/check-messages.sh), and every include of a folder's
# sources going down to the folders its libraries link
# (scripts/check-layers.sh).
add_test(NAME MessagesInTheirLayers COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-messages.sh)
add_test(NAME IncludesGoDown COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh)

# The README's examples, run as a reader copies them against a local site
# (tests/readme-examples.sh), so the README keeps saying what the program does.
add_test(NAME ReadmeExamples
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh
    bash ${CMAKE_CURRENT_SOURCE_DIR}/readme-examples.sh $<TARGET_FILE_DIR:tolvane-capture>)
set_tests_properties(ReadmeExamples PROPERTIES TIMEOUT 300)

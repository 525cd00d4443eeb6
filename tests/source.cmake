# Checks over the source tree itself: every Korean message in its level's
# messages layer (scripts/check-messages.sh).
add_test(NAME MessagesInTheirLayers COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-messages.sh)

# Checks over the source tree itself: every Korean message in its level's
# messages layer (scripts/check-messages.sh), and every include of a folder's
# sources going down to the folders its libraries link
# (scripts/check-layers.sh).
add_test(NAME MessagesInTheirLayers COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-messages.sh)
add_test(NAME IncludesGoDown COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh)

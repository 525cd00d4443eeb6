# Writes the header that builds the page scripts into the program (cmake -P).
#   SCRIPT_DIR  the folder of the scripts, NAME.js each
#   NAMES       the scripts' names, separated by commas
#   OUTPUT      the header to write
# Each NAME.js declares the function NAME; a script that calls others names
# them in a "/* global a, b */" comment (which ESLint reads too), and its
# source in the header starts with theirs, each once, those it calls first.

cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" names "${NAMES}")

# The scripts that script `name` names in its global comment, checked.
function(read_script name)
  set(file "${SCRIPT_DIR}/${name}.js")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "page script ${name}: no ${file}")
  endif()
  file(READ "${file}" text)
  if(NOT text MATCHES "(^|\n)(async )?function ${name}\\(")
    message(FATAL_ERROR "${file} does not declare the function ${name}")
  endif()
  if(text MATCHES "\\)tolvane_js\"")
    message(FATAL_ERROR "${file} holds the header's string delimiter")
  endif()
  set(calls)
  string(REGEX MATCHALL "/\\*[ \t\n]*global[ \t\n][^*]*\\*/" comments "${text}")
  foreach(comment IN LISTS comments)
    string(REGEX REPLACE "^/\\*[ \t\n]*global[ \t\n]|\\*/$" "" comment "${comment}")
    string(REGEX REPLACE "[ \t\n]*,[ \t\n]*|[ \t\n]+" ";" comment "${comment}")
    foreach(called IN LISTS comment)
      if(called STREQUAL "")
        continue()
      endif()
      if(NOT called IN_LIST names)
        message(FATAL_ERROR "${file} calls ${called}, which is not a page script")
      endif()
      list(APPEND calls ${called})
    endforeach()
  endforeach()
  set(text_${name} "${text}" PARENT_SCOPE)
  set(calls_${name} "${calls}" PARENT_SCOPE)
endfunction()

foreach(name IN LISTS names)
  read_script(${name})
endforeach()

# Appends to `order` the scripts `name` needs, those it calls first.
function(add_with_calls name chain)
  if(name IN_LIST chain)
    message(FATAL_ERROR "page scripts call each other in a circle: ${chain};${name}")
  endif()
  foreach(called IN LISTS calls_${name})
    add_with_calls(${called} "${chain};${name}")
  endforeach()
  if(NOT name IN_LIST order)
    list(APPEND order ${name})
    set(order "${order}" PARENT_SCOPE)
  endif()
  set(order "${order}" PARENT_SCOPE)
endfunction()

set(header "// Written by web_view/scripts/EmbedPageScripts.cmake from web_view/scripts/*.js.
#pragma once

#include \"web_view/PageScript.h\"

namespace tolvane::page_scripts {
")
set(all)
foreach(name IN LISTS names)
  set(order)
  add_with_calls(${name} "")
  set(source)
  foreach(part IN LISTS order)
    string(APPEND source "${text_${part}}")
  endforeach()
  string(SUBSTRING "${name}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${name}" 1 -1 rest)
  set(constant "k${first}${rest}")
  list(APPEND all ${constant})
  list(REMOVE_ITEM order ${name})
  set(after)
  if(order)
    list(JOIN order ", " after)
    set(after " (after ${after})")
  endif()
  string(APPEND header "
// ${name}.js${after}
inline constexpr PageScript ${constant}{\"${name}\", R\"tolvane_js(${source})tolvane_js\"};
")
endforeach()
list(JOIN all ", " all)
string(APPEND header "
// Every page script, for the tests.
inline constexpr PageScript kAll[] = {${all}};

}  // namespace tolvane::page_scripts
")
# Written only when it changes, so that nothing rebuilds for nothing.
set(temporary "${OUTPUT}.new")
file(WRITE "${temporary}" "${header}")
file(COPY_FILE "${temporary}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${temporary}")

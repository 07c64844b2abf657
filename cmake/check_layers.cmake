# Fails when a file of a src/ folder includes a header of a folder that layers.cmake does not let
# that folder use, and names every such include.
# Usage: cmake -DSOURCE_DIR=... -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")

set(violations 0)
foreach(layer IN LISTS qel_layers)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/${layer}/*")
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" folder "${include}")
      string(REGEX REPLACE "^[^\"]*(\"[^\"]*\").*$" "\\1" header "${include}")
      if(folder IN_LIST qel_layers AND NOT folder STREQUAL layer
         AND NOT folder IN_LIST qel_layer_${layer}_uses)
        list(JOIN qel_layer_${layer}_uses ", " allowed)
        if(allowed STREQUAL "")
          set(allowed "no other folder")
        endif()
        message("${file} includes ${header}: ${layer} may include ${allowed}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the layering of src/ (cmake/layers.cmake)")
endif()

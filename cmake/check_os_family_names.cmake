# Fails when a file of src/ outside platform/ writes an OS family's name as a text literal, and
# names every such line: the families are platform::OSFamily, and the code that tells them apart
# switches over it, so that a new family is a compile error wherever it has to be handled.
# Usage: cmake -DSOURCE_DIR=... -P check_os_family_names.cmake
cmake_minimum_required(VERSION 3.25)

set(family_names Debian RedHat Suse Unknown)
list(JOIN family_names "|" alternatives)

set(violations 0)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(file IN LISTS files)
  if(file MATCHES "^src/platform/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "\"(${alternatives})\"")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    message("${file}: ${line}")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} line(s) outside src/platform/ name an OS family as text: "
                      "use platform::OSFamily")
endif()

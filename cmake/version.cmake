# Works out the version text: `git describe --tags` of the checkout, without the "v" a tag may
# start with; a checkout without a tag counts its commits from the project's version
# (1.0.0-285-gd4175a7); without git the text is the project's version. The text starts with a
# digit (given a project version that does), so it also serves as the Debian package's version.
#
# With OUTPUT it writes the header that holds the text, rewriting it only when the text changes, so
# that an unchanged version recompiles nothing; without OUTPUT it prints the text. The project's
# version is FALLBACK_VERSION, or when that is not given the one project() states in
# SOURCE_DIR/CMakeLists.txt.
# Usage: cmake -DSOURCE_DIR=... [-DFALLBACK_VERSION=...] [-DOUTPUT=...] -P version.cmake
function(git_output result)
  execute_process(
    COMMAND git ${ARGN}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE output
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(output "")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()

if(DEFINED FALLBACK_VERSION)
  set(project_version "${FALLBACK_VERSION}")
else()
  file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" project REGEX "^project\\(")
  string(REGEX REPLACE ".* VERSION ([^ )]+).*" "\\1" project_version "${project}")
endif()

git_output(version describe --tags --dirty)
if(version MATCHES "^v?([0-9].*)$")
  set(version "${CMAKE_MATCH_1}")
else()
  git_output(commit describe --always --dirty)
  git_output(count rev-list --count HEAD)
  if(commit STREQUAL "" OR count STREQUAL "")
    set(version "${project_version}")
  else()
    set(version "${project_version}-${count}-g${commit}")
  endif()
endif()

if(NOT DEFINED OUTPUT)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
  return()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
#pragma once

inline constexpr char kVersionText[] = "@version@";
]] @ONLY)

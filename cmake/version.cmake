# Writes the header that holds the version text: `git describe` of the checkout when there is one,
# else FALLBACK_VERSION. The header is rewritten only when the text changes, so an unchanged
# version recompiles nothing.
# Usage: cmake -DSOURCE_DIR=... -DOUTPUT=... -DFALLBACK_VERSION=... -P version.cmake
execute_process(
  COMMAND git describe --tags --always --dirty
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status
  ERROR_QUIET)
if(NOT status EQUAL 0 OR version STREQUAL "")
  set(version "${FALLBACK_VERSION}")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
#pragma once

inline constexpr char kVersionText[] = "@version@";
]] @ONLY)

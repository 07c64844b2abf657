# Runs shellcheck over the project's shell scripts and fails on anything it reports. A shell script
# is a file of the folders below that ends in .sh or starts with a #! line naming sh, bash or dash; the
# dialect is the one its #! line or "# shellcheck shell=" line names, and .shellcheckrc at the top
# lets shellcheck follow what a script sources. Says "shellcheck not found" when it is missing.
# Usage: cmake -DSOURCE_DIR=... -P check_shell_scripts.cmake
cmake_minimum_required(VERSION 3.25)

set(folders src scripts bench tests/e2e/hosts)

find_program(SHELLCHECK shellcheck)
if(NOT SHELLCHECK)
  message("shellcheck not found (scripts/install-deps installs it)")
  return()
endif()

set(scripts)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  foreach(file IN LISTS files)
    file(READ "${SOURCE_DIR}/${file}" head LIMIT 64)
    if(file MATCHES "\\.sh$" OR head MATCHES "^#![^\n]*[/ ](ba|da)?sh([ \t][^\n]*)?\n")
      list(APPEND scripts "${file}")
    endif()
  endforeach()
endforeach()
list(SORT scripts)

execute_process(COMMAND "${SHELLCHECK}" --format=gcc ${scripts}
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status)
list(LENGTH scripts count)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shellcheck reports the findings above in ${count} shell scripts")
endif()
message("shellcheck finds nothing to report in ${count} shell scripts")

# Writes a shell script as the initialiser of a char array ('\x65','\x78',...), which a source
# file includes between the braces of the array: a byte array, so the script may hold any
# character. Whole-line comments (a line whose first non-blank character is #) are left out, as
# they would only lengthen what the program sends, but a #! line at the top is kept. No string or
# here-document of the script may therefore hold a line that starts with #. With KEEP_COMMENTS on,
# the text goes in whole: the style and script of a page, where # starts a selector, not a comment.
# Usage: cmake -DINPUT=script.sh -DOUTPUT=script.sh.inc [-DKEEP_COMMENTS=ON] -P embed_script.cmake
cmake_minimum_required(VERSION 3.25)

# No shell takes a NUL byte in a script, and the text functions below would stop at one.
file(READ "${INPUT}" hex HEX)
if(hex MATCHES "^(..)*00")
  message(FATAL_ERROR "${INPUT} holds a NUL byte")
endif()
file(READ "${INPUT}" script)

set(shebang "")
if(NOT KEEP_COMMENTS)
  if(script MATCHES "^(#![^\n]*\n)")
    set(shebang "${CMAKE_MATCH_1}")
    string(LENGTH "${shebang}" shebang_length)
    string(SUBSTRING "${script}" ${shebang_length} -1 script)
  endif()
  # Each match takes a comment line with the line feed before it; the line feed put in front makes
  # the first line match like the others, and goes again afterwards.
  string(REGEX REPLACE "\n[ \t]*#[^\n]*" "" script "\n${script}")
  string(SUBSTRING "${script}" 1 -1 script)
endif()

string(HEX "${shebang}${script}" hex)
if(hex STREQUAL "")
  message(FATAL_ERROR "${INPUT} holds nothing but comments")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One line of the script per line of the array.
string(REPLACE "'\\x0a'," "'\\x0a',\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "${bytes}\n")

# SPDX-License-Identifier: MIT
# cmake -DIN=page -DOUT=page -P ManForWindows.cmake: the man page as the
# Windows zip shows it. Lines between '.\" posix{' and '.\" }posix' speak of
# POSIX paths and variables and are left out; a line '.\"win text' gives
# the Windows text in their place. Both are comments to any man reader.
# With -DCRLF=ON, IN (the page's HTML) is only given CRLF line ends.
if(CRLF)
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}" "${text}")
  return()
endif()
file(READ "${IN}" page)
# A CMake list splits at ";" and keeps "[...]" whole: both are stood in for.
string(REPLACE ";" "<kolt-semicolon>" page "${page}")
string(REPLACE "[" "<kolt-open>" page "${page}")
string(REPLACE "]" "<kolt-close>" page "${page}")
string(REGEX REPLACE "\n$" "" page "${page}")
string(REPLACE "\n" ";" lines "${page}")
set(text "")
set(posix FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL ".\\\" posix{")
    set(posix TRUE)
  elseif(line STREQUAL ".\\\" }posix")
    set(posix FALSE)
  elseif(line MATCHES "^\\.\\\\\"win (.*)$")
    string(APPEND text "${CMAKE_MATCH_1}\n")
  elseif(NOT posix)
    string(APPEND text "${line}\n")
  endif()
endforeach()
string(REPLACE "<kolt-semicolon>" ";" text "${text}")
string(REPLACE "<kolt-open>" "[" text "${text}")
string(REPLACE "<kolt-close>" "]" text "${text}")
file(WRITE "${OUT}" "${text}")

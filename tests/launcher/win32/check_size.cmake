# SPDX-License-Identifier: MIT
# cmake -DFILE=PATH -DLIMIT=BYTES -P check_size.cmake: fails unless the file
# is smaller than LIMIT bytes.
file(SIZE "${FILE}" size)
if(NOT size LESS LIMIT)
  message(FATAL_ERROR "${FILE} has ${size} bytes; it must stay below ${LIMIT}")
endif()
message(STATUS "${FILE}: ${size} bytes (below ${LIMIT})")

# cmake -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DOUTPUT=... -P revision.cmake
#
# Writes OUTPUT, a header defining TARSK_BUILD_GIT_SHA as the commit checked
# out at SOURCE_DIR, or "unknown" outside a git checkout (an unpacked source
# archive) or without git. The file is rewritten only when its text
# changes, so what includes it rebuilds only after a commit or checkout.

set(sha "unknown")
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --verify HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc
    ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(sha "${head}")
  endif()
endif()

set(text "#pragma once\n// Generated at build time by revision.cmake.\n\n#define TARSK_BUILD_GIT_SHA \"${sha}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

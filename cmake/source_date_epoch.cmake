# Writes the time stamp for the executable's header into OUTPUT, in seconds
# since 1970: SOURCE_DATE_EPOCH when the build's environment sets it, else
# the time of the last commit of SOURCE_DIR's own git checkout, else 0. Run
# by every build (cmake -DSOURCE_DIR=... -DOUTPUT=... -P this file); OUTPUT
# is rewritten only when the value changes, so that only a new value relinks.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(origin "SOURCE_DATE_EPOCH")
  # The header holds 32 bits; ld would read anything else as some other time.
  if(NOT epoch MATCHES "^[0-9]+$" OR epoch GREATER 4294967295)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds "
                        "from 0 to 4294967295, not '${epoch}'")
  endif()
else()
  set(epoch 0)
  set(origin "no git checkout")
  # Only a checkout of these sources counts: sources unpacked into the folder
  # of some other repository must not take that repository's time.
  execute_process(COMMAND git rev-parse --show-toplevel
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(result EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(result EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE time ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0 AND time MATCHES "^[0-9]+$")
      set(epoch "${time}")
      set(origin "the last commit")
    endif()
  endif()
endif()

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL epoch)
  file(WRITE "${OUTPUT}" "${epoch}")
  message(STATUS "header time stamp ${epoch} (${origin})")
endif()

# Runs one driver script and compares what it printed with the expected lines.
# -DTAMBOLA=... -DSCRIPT=... -DEXPECTED=... -DDATA=...; the script's first line may carry the
# driver's flags as "# args: --now ... --seed ...".
file(STRINGS "${SCRIPT}" first LIMIT_COUNT 1)
set(args "")
if(first MATCHES "^# args: (.*)$")
  separate_arguments(args UNIX_COMMAND "${CMAKE_MATCH_1}")
endif()
file(REMOVE_RECURSE "${DATA}")
file(MAKE_DIRECTORY "${DATA}")
execute_process(
  COMMAND "${TAMBOLA}" --headless --script "${SCRIPT}" --data-dir "${DATA}" ${args}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${DATA}")
file(READ "${EXPECTED}" want)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the driver exited with ${rc}:\n${out}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "printed:\n${out}\nexpected:\n${want}")
endif()

# run(<what> [DIR <dir>] [OUT <var>] COMMAND ...): runs one step of an install test in DIR (default ${WORK}) and
# stops the test with the step's output when it fails.
function(run what)
  cmake_parse_arguments(ARG "" "DIR;OUT" "COMMAND" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${WORK})
  endif()
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  if(ARG_OUT)
    set(${ARG_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# -DPROGRAM=<first_scan> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Sensors of its own, powered up on fresh memory.
set(ENV{QUARRIN_CAMERA_STATE_DIR} ${WORK}/state)

# An index that is not a number is refused with the usage line, before any sensor is touched.
foreach(args "abc" "1x" "-1" " 1" "0;folder;extra")
  execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "first_scan ${args}: exit status 0")
  endif()
  if(NOT err STREQUAL "usage: first_scan [index] [folder]\n" OR NOT out STREQUAL "")
    message(FATAL_ERROR "first_scan ${args}: expected only the usage line, got:\n${out}${err}")
  endif()
endforeach()
if(EXISTS ${WORK}/first_scan_output OR EXISTS ${WORK}/folder)
  message(FATAL_ERROR "a refused call wrote files")
endif()

# A number picks that sensor of the list and saves its profile.
execute_process(COMMAND ${PROGRAM} 1 scans WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "first_scan 1 scans: exit status ${rc}")
endif()
if(NOT out MATCHES "connected to sensor 1:" OR NOT EXISTS ${WORK}/scans/profile.pcd OR
   NOT EXISTS ${WORK}/scans/profile.png)
  message(FATAL_ERROR "first_scan 1 scans: no profile saved")
endif()
file(REMOVE_RECURSE ${WORK})

# -DPROGRAM=<first_scan> -DWORK=<scratch folder> -DCAMERA_SOURCES=<the camera layer's src folder>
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

# --help answers on stdout with success and names every variable the camera layer reads.
file(GLOB sources ${CAMERA_SOURCES}/*.cpp)
set(variables "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "getenv\\(\"QUARRIN_CAMERA_")
  foreach(line ${lines})
    string(REGEX MATCH "QUARRIN_CAMERA_[A-Z_]+" variable "${line}")
    list(APPEND variables ${variable})
  endforeach()
endforeach()
if(NOT variables)
  message(FATAL_ERROR "no QUARRIN_CAMERA_ variable found in ${CAMERA_SOURCES}")
endif()
foreach(args "--help" "-h")
  execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^usage: first_scan \\[index\\] \\[folder\\]\n")
    message(FATAL_ERROR "first_scan ${args}: exit status ${rc}, stdout:\n${out}\nstderr:\n${err}")
  endif()
  foreach(expected ${variables} "profile.pcd" "profile.png" "index" "folder")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "first_scan ${args} does not mention ${expected}:\n${out}")
    endif()
  endforeach()
endforeach()
file(GLOB written ${WORK}/*)
if(NOT written STREQUAL "")
  message(FATAL_ERROR "first_scan --help wrote ${written}")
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

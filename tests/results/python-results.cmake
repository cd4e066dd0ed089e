# cmake -DGENERATOR=EXE -DFILE=_results.py -DMODE=check|write [-DGENERATED=F] -P python-results.cmake
# check: fails when FILE differs from what GENERATOR writes (left in GENERATED to compare);
# write: writes it to FILE.
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
if(MODE STREQUAL "write")
  file(WRITE ${FILE} "${generated}")
  message(STATUS "wrote ${FILE}")
  return()
endif()
file(READ ${FILE} committed)
if(NOT committed STREQUAL generated)
  file(WRITE ${GENERATED} "${generated}")
  message(FATAL_ERROR "${FILE} differs from the header's table (ZAVURUDIV_RESULTS), which "
                      "makes ${GENERATED}: write it again with "
                      "`cmake --build <build dir> --target python_results`")
endif()
message(STATUS "${FILE} is the header's table")

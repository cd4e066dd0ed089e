# The API reference (target docs, part of every build): doxygen over the public header's
# doc comments, with a page of the result codes and the codes' own documentation made
# from the header's table, and the examples. A doxygen warning fails the build, so an
# undocumented export, parameter or code does; check-reference.py then reads doxygen's
# XML and fails on a parameter without a direction or without a description of its own.
find_package(Doxygen REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(docs_source ${PROJECT_SOURCE_DIR}/docs/api)
set(docs_output ${PROJECT_BINARY_DIR}/docs)
set(result_codes_page ${docs_output}/result-codes.md)
set(result_values ${docs_output}/result-values.dox)
configure_file(${docs_source}/Doxyfile.in ${docs_output}/Doxyfile @ONLY)

# The preprocessor of whatever C compiler the build uses reads the table: no program
# has to run, so cross builds make the page too.
add_custom_command(OUTPUT ${docs_output}/result-codes.i
  COMMAND ${CMAKE_C_COMPILER} -E -P -I${PROJECT_SOURCE_DIR}/include ${docs_source}/result-codes.c
          -o ${docs_output}/result-codes.i
  DEPENDS ${PROJECT_SOURCE_DIR}/include/zavurudiv.h ${docs_source}/result-codes.c)
add_custom_command(OUTPUT ${result_codes_page} ${result_values}
  COMMAND ${Python3_EXECUTABLE} ${docs_source}/result-codes.py ${docs_output}/result-codes.i
          ${PROJECT_SOURCE_DIR}/include/zavurudiv.h ${result_codes_page} ${result_values}
  DEPENDS ${docs_output}/result-codes.i ${docs_source}/result-codes.py
          ${PROJECT_SOURCE_DIR}/include/zavurudiv.h)

file(GLOB example_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c
     ${PROJECT_SOURCE_DIR}/examples/*.h)
# The stamp is written only when doxygen succeeds, so a failed run is run again.
add_custom_command(OUTPUT ${docs_output}/html.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${docs_output}/html ${docs_output}/xml
  COMMAND Doxygen::doxygen ${docs_output}/Doxyfile
  COMMAND ${Python3_EXECUTABLE} ${docs_source}/check-reference.py ${docs_output}/xml
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/man/api-man.py ${docs_output}/xml
          ${PROJECT_BINARY_DIR}/man/man3 ${PROJECT_VERSION}
  COMMAND ${CMAKE_COMMAND} -E touch ${docs_output}/html.stamp
  DEPENDS ${docs_output}/Doxyfile ${PROJECT_SOURCE_DIR}/include/zavurudiv.h
          ${docs_source}/mainpage.dox ${docs_source}/check-reference.py
          ${PROJECT_SOURCE_DIR}/docs/man/api-man.py ${result_codes_page}
          ${result_values} ${example_sources}
  COMMENT "API reference (doxygen)")
add_custom_target(docs ALL DEPENDS ${docs_output}/html.stamp)

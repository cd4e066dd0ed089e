# Run by the install script (component debug) with zv_split_files, the installed ELF
# files relative to the prefix: moves each one's debug symbols to
# lib/debug/.build-id/xx/yyyy.debug, where debuggers look them up by the file's build id,
# and strips the file. A file without debug symbols (a Release build, --strip) is left.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(relative IN LISTS zv_split_files)
  set(file "${prefix}/${relative}")
  execute_process(COMMAND "${zv_readelf}" -S -n "${file}" OUTPUT_VARIABLE info
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT info MATCHES "\\.debug_info")
    continue()
  endif()
  if(NOT info MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build id")
  endif()
  set(debug_file "${prefix}/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(debug_dir "${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${debug_dir}")
  message(STATUS "Debug symbols: ${debug_file}")
  execute_process(COMMAND "${zv_objcopy}" --only-keep-debug --compress-debug-sections
                          "${file}" "${debug_file}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${zv_objcopy}" --strip-unneeded --remove-section=.comment "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${debug_file}")
endforeach()

# A MinGW toolchain file as they are commonly written: the cross compiler of
# MINGW_TRIPLET (set before including this), programs from the host, and libraries,
# headers and packages only below CMAKE_FIND_ROOT_PATH. run-consumer.sh builds the
# consumer with it the way the README shows: the install prefix added to
# CMAKE_FIND_ROOT_PATH, where CMAKE_PREFIX_PATH alone would not be searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

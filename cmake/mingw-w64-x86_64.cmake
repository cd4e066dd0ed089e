# 64-bit Windows, for 64-bit hosts.
set(ZAVURUDIV_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

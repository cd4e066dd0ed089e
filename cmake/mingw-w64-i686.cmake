# 32-bit Windows, the DLL's own target.
set(ZAVURUDIV_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

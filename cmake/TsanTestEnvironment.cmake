# Read by ctest before it runs the tests of a ThreadSanitizer build: without it the
# sanitizer pauses a second at every process exit, and tests that run zvtool or zvsim
# many times outlast their time-outs. Options the user gives are kept.
if(NOT "$ENV{TSAN_OPTIONS}" MATCHES "atexit_sleep_ms")
  if("$ENV{TSAN_OPTIONS}" STREQUAL "")
    set(ENV{TSAN_OPTIONS} "atexit_sleep_ms=0")
  else()
    set(ENV{TSAN_OPTIONS} "$ENV{TSAN_OPTIONS}:atexit_sleep_ms=0")
  endif()
endif()

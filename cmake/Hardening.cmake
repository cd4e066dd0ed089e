# The hardening Debian builds its packages with, for the native builds that are
# installed and packaged: stack protection, read-only relocations bound at start-up and,
# where the code is optimised, the checked variants of the C library's string and memory
# functions. The sanitizer and fuzz builds keep their own instrumentation instead.
if(WIN32 OR ZAVURUDIV_SANITIZE OR ZAVURUDIV_FUZZ)
  return()
endif()
add_compile_options(-fstack-protector-strong
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro,-z,now)

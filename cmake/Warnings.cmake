# Off by default so that a newer compiler's new warnings do not stop a user's build;
# scripts/test-all.sh turns it on for every preset.
option(ZAVURUDIV_WERROR "Treat warnings as errors in the library, the tools and the tests" OFF)

function(zavurudiv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion $<$<BOOL:${ZAVURUDIV_WERROR}>:-Werror>)
endfunction()

# The man pages zvtool(1) and zvsim(1) (target man, part of every native build):
# docs/man/tool-man.py writes each from the built program's own help and the sections in
# docs/man/<tool>.man, so the page says what --help says, in the usual order of a page.
# The page's date is the latest entry's of the Debian changelog, not the day of the build.
find_program(GROFF_EXECUTABLE groff REQUIRED)

file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_dates REGEX "^ -- ")
list(GET changelog_dates 0 release_line)
string(REGEX REPLACE "^ -- [^>]*>  " "" release_date "${release_line}")

set(man_pages)
foreach(tool zvtool zvsim)
  set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${PROJECT_SOURCE_DIR}/docs/man/make-man-page.sh $<TARGET_FILE:${tool}>
            ${PROJECT_SOURCE_DIR}/docs/man/${tool}.man ${PROJECT_VERSION} ${release_date} ${page}
    DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/docs/man/${tool}.man
            ${PROJECT_SOURCE_DIR}/docs/man/make-man-page.sh ${PROJECT_SOURCE_DIR}/docs/man/tool-man.py
            ${PROJECT_SOURCE_DIR}/debian/changelog
    COMMENT "Man page ${tool}(1)"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man ALL DEPENDS ${man_pages})

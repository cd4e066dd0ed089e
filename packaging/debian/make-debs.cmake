# CPack's External generator runs this once it has staged the install components in
# CPACK_TEMPORARY_DIRECTORY/<component>: make-debs.sh makes the Debian packages of them.
set(debs_dir ${CPACK_TOPLEVEL_DIRECTORY}/debs)
# The tools find the library through their RUNPATH in a relocatable install tree; in
# /usr/bin they find it where the system looks, and Debian forbids the RUNPATH.
file(GLOB tools ${CPACK_TEMPORARY_DIRECTORY}/tools/usr/bin/*)
foreach(tool IN LISTS tools)
  file(RPATH_REMOVE FILE ${tool})
endforeach()
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-debs.sh ${CPACK_TEMPORARY_DIRECTORY}
                        ${debs_dir} ${CPACK_PACKAGE_VERSION} ${CPACK_RESOURCE_FILE_LICENSE}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make-debs.sh failed")
endif()
file(GLOB CPACK_EXTERNAL_BUILT_PACKAGES ${debs_dir}/*.deb ${debs_dir}/*.ddeb)

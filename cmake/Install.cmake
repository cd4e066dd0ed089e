# cmake --install: the header, the library (with its import libraries and .def on
# Windows), zvtool, a CMake package and, natively, zvsim and a pkg-config file. CPack
# makes the release archives from the same rules: a zip per Windows build, a .tar.gz
# and a .deb for Linux.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/zavurudiv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  set_target_properties(zvtool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
# The simulator, for testing a host program without a device; native only.
if(TARGET zvsim)
  install(TARGETS zvsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  # The DLL alone from the target: ld's own import library names the exports wrongly
  # (see src/CMakeLists.txt), so the ones made from the .def are installed instead.
  install(TARGETS zavurudiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/libzavurudiv.dll.a ${PROJECT_BINARY_DIR}/zavurudiv.lib
                ${PROJECT_BINARY_DIR}/zavurudiv.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(zavurudiv_installed_runtime ${CMAKE_INSTALL_BINDIR}/zavurudiv.dll)
  set(doc_dir .)
  set(license_name LICENSE)
else()
  install(TARGETS zavurudiv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(zavurudiv_soname libzavurudiv.so.${PROJECT_VERSION_MAJOR})
  set(zavurudiv_installed_runtime ${CMAKE_INSTALL_LIBDIR}/libzavurudiv.so.${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/zavurudiv.pc.in
                 ${PROJECT_BINARY_DIR}/install/zavurudiv.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/zavurudiv.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  # A Debian package names its licence file copyright.
  set(license_name copyright)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME ${license_name})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zavurudiv)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/zavurudivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/zavurudivConfig.cmake
                              INSTALL_DESTINATION ${config_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/zavurudivConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/zavurudivConfig.cmake
              ${PROJECT_BINARY_DIR}/install/zavurudivConfigVersion.cmake
        DESTINATION ${config_dir})

set(CPACK_PACKAGE_NAME zavurudiv)
set(CPACK_PACKAGE_VENDOR "zavurudiv contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drives embedded devices on serial ports")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zavurudiv contributors")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)

# cmake --install: the library, the header, the import libraries and .def (Windows), a
# CMake package, a pkg-config file (Linux), zvtool and zvsim with their man pages
# (Linux), the API reference, the guides and the examples. CPack makes the release
# archives from the same rules: a zip per Windows build, a .tar.gz for Linux. The Debian
# packages are built from debian/ (docs/BUILDING.md), which installs with these rules.
#
# The install components:
#   runtime  the library
#   dev      header, import libraries, CMake and pkg-config files, README, licence,
#            API reference, guides, examples, the API man pages
#   tools    zvtool, zvsim, their man pages and the Wireshark dissector
#   python_docs  the Python package's reference (Sphinx); not in the CPack archives,
#            since its scripts are Sphinx's own (debian/'s zavurudiv-doc links them to
#            libjs-sphinxdoc instead)
#   debug    (Linux) the debug symbols of the installed programs and library, split off
#            into lib/debug/.build-id/, so that the installed files are stripped
#
# Installed documents keep the layout of the sources (README.md beside docs/ and
# examples/, the reference in html/), so the links between them hold in the tree.

# The multiarch directory on Debian and its derivatives, for every prefix: where the
# packages put the library, and where the compiler and pkg-config of a cross build look.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  # An earlier configure left GNUInstallDirs' default "lib": that is replaced, a value
  # given on the command line is not.
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR libdir_help STREQUAL "Object code libraries (lib)")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(cmake/Docs.cmake)
if(NOT WIN32)
  include(cmake/Man.cmake)
endif()

set(doc_dir ${CMAKE_INSTALL_DOCDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/zavurudiv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(TARGETS zvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(NOT WIN32)
  set_target_properties(zvtool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
# The Wireshark dissector where Wireshark looks for Lua plugins (on Debian, with the
# multiarch library directory: /usr/lib/<triplet>/wireshark/plugins; in the Windows
# archive wireshark/plugins, for the user's %APPDATA%\Wireshark\plugins), and the
# colouring rules to import (docs/CAPTURE.md).
if(WIN32)
  set(wireshark_plugins wireshark/plugins)
else()
  set(wireshark_plugins ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/tools/capture/wireshark/zavurudiv.lua
        DESTINATION ${wireshark_plugins} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/tools/capture/wireshark/zavurudiv.colorfilters
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zavurudiv COMPONENT tools)
# The simulator, for testing a host program without a device; native only.
if(TARGET zvsim)
  install(TARGETS zvsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_BINARY_DIR}/man/zvtool.1 ${PROJECT_BINARY_DIR}/man/zvsim.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
# The reference's man pages: zavurudiv.h(3) and one per export, for the header's users.
# The Wireshark dissector where Wireshark's global Lua plugins are on Debian, a folder
# its version does not change.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/capture/wireshark/zavurudiv.lua
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT tools)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT dev FILES_MATCHING PATTERN "*.3")
endif()

if(WIN32)
  # The DLL alone from the target: ld's own import library names the exports wrongly
  # (see src/CMakeLists.txt), so the ones made from the .def are installed instead.
  install(TARGETS zavurudiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_BINARY_DIR}/libzavurudiv.dll.a ${PROJECT_BINARY_DIR}/zavurudiv.lib
                ${PROJECT_BINARY_DIR}/zavurudiv.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  set(zavurudiv_installed_runtime ${CMAKE_INSTALL_BINDIR}/zavurudiv.dll)
  # The import library made from the .def: the DLL's names carry no @N.
  set(zavurudiv_link_property
      "IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/libzavurudiv.dll.a\"")
else()
  install(TARGETS zavurudiv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT dev)
  set(zavurudiv_soname libzavurudiv.so.${PROJECT_VERSION_MAJOR})
  set(zavurudiv_installed_runtime ${CMAKE_INSTALL_LIBDIR}/libzavurudiv.so.${PROJECT_VERSION})
  set(zavurudiv_link_property "IMPORTED_SONAME \"${zavurudiv_soname}\"")
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH pkgconfig_to_prefix /${pkgconfig_dir} /)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/zavurudiv.pc.in
                 ${PROJECT_BINARY_DIR}/install/zavurudiv.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/zavurudiv.pc DESTINATION ${pkgconfig_dir}
          COMPONENT dev)
endif()

# Documents: README and licence, the guides, the API reference and the examples with a
# CMake project that builds them against this installed tree.
# The tree's README is written for the users of the installed tree, not of the sources.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${doc_dir} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/USING.md ${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
              ${PROJECT_SOURCE_DIR}/docs/IMAGE-FORMAT.md ${PROJECT_SOURCE_DIR}/docs/ZVTOOL.md
              ${PROJECT_SOURCE_DIR}/docs/BUILDING.md ${PROJECT_SOURCE_DIR}/docs/CAPTURE.md
        DESTINATION ${doc_dir}/docs COMPONENT dev)
install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html DESTINATION ${doc_dir} COMPONENT dev)
install(DIRECTORY ${PROJECT_BINARY_DIR}/python/html/ DESTINATION ${doc_dir}/python-html
        COMPONENT python_docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${doc_dir}/examples COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${doc_dir}/examples COMPONENT dev
        FILES_MATCHING PATTERN "*.c" PATTERN "*.h")

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zavurudiv)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/zavurudivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/zavurudivConfig.cmake
                              INSTALL_DESTINATION ${config_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# The usual version checks (same major version, same pointer size), and then the
# platform: a Windows build refuses a Linux package and the other way round.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/zavurudivConfigVersionNumber.cmake
                                 COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/zavurudivConfigVersion.cmake.in
               ${PROJECT_BINARY_DIR}/install/zavurudivConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/zavurudivConfig.cmake
              ${PROJECT_BINARY_DIR}/install/zavurudivConfigVersion.cmake
              ${PROJECT_BINARY_DIR}/install/zavurudivConfigVersionNumber.cmake
        DESTINATION ${config_dir} COMPONENT dev)

# The installed programs and library without their debug symbols, which go to
# lib/debug/.build-id/ (where gdb finds them by build id, with `set debug-file-directory
# PREFIX/lib/debug` outside /usr). The packages strip and split on their own.
option(ZAVURUDIV_SPLIT_DEBUG "Install the debug symbols split off into lib/debug" ON)
if(NOT WIN32 AND ZAVURUDIV_SPLIT_DEBUG)
  set(split_files ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zavurudiv>
                  ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:zvtool>)
  if(TARGET zvsim)
    list(APPEND split_files ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:zvsim>)
  endif()
  install(CODE "set(zv_split_files \"${split_files}\")
                set(zv_objcopy \"${CMAKE_OBJCOPY}\")
                set(zv_readelf \"${CMAKE_READELF}\")
                include(\"${PROJECT_SOURCE_DIR}/cmake/install/SplitDebug.cmake\")"
          COMPONENT debug)
endif()

set(CPACK_PACKAGE_NAME zavurudiv)
set(CPACK_PACKAGE_VENDOR "zavurudiv contributors")
set(CPACK_PACKAGE_CONTACT "zavurudiv developers <dev@zavurudiv.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drives embedded devices on serial ports")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Everything but the split-off symbols.
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  # The Debian packages come from debian/ with dpkg-buildpackage, not from CPack.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_STRIP_FILES ON)
endif()
# One archive with all of it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)

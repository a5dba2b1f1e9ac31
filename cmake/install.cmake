# What `cmake --install` places: the two commands, the library static and shared, its public
# headers under include/msgbase (included as <msgbase/msgbase.h>), a
# pkg-config file, a CMake package with the imported targets msgbase::msgbase (shared) and
# msgbase::msgbase_static, the man pages (man1 and man3) and the bash completion of msgbase.
include(CMakePackageConfigHelpers)

set(MSGBASE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/msgbase)

install(TARGETS anspost msgbase_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS msgbase msgbase_shared EXPORT msgbaseTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)

# The public headers, each under include/msgbase; no internal header is installed.
install(FILES
  msgbase/address.h
  msgbase/area.h
  msgbase/area_file.h
  msgbase/control.h
  msgbase/dates.h
  msgbase/export.h
  msgbase/msgbase.h
  msgbase/msgbase_c.h
  msgbase/records.h
  msgbase/time_format.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/msgbase
)

install(EXPORT msgbaseTargets NAMESPACE msgbase:: DESTINATION ${MSGBASE_CMAKE_DIR})
configure_package_config_file(cmake/msgbaseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/msgbaseConfig.cmake
  INSTALL_DESTINATION ${MSGBASE_CMAKE_DIR}
)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/msgbaseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
  ${PROJECT_BINARY_DIR}/msgbaseConfig.cmake
  ${PROJECT_BINARY_DIR}/msgbaseConfigVersion.cmake
  DESTINATION ${MSGBASE_CMAKE_DIR}
)

# The .pc file finds the prefix from its own place, so that --prefix at install time holds.
set(MSGBASE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH MSGBASE_PKGCONFIG_TO_PREFIX /prefix/${MSGBASE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" MSGBASE_PKGCONFIG_TO_PREFIX "${MSGBASE_PKGCONFIG_TO_PREFIX}")
configure_file(cmake/msgbase.pc.in ${PROJECT_BINARY_DIR}/msgbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/msgbase.pc DESTINATION ${MSGBASE_PKGCONFIG_DIR})

install(FILES doc/anspost.1 doc/msgbase.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Every reference page of doc/man3, whichever header it describes.
install(DIRECTORY doc/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 FILES_MATCHING PATTERN "*.3")
install(FILES doc/msgbase-serve.service DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Where bash-completion looks for a command's completion when it is first typed.
install(FILES completion/msgbase DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

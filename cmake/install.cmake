# cmake --install: the link library with its header, pkg-config file and CMake
# package; with the programs built, also the host library and its headers,
# botsim and bot-example. cpack -G DEB packs the same as a Debian package.
include(CMakePackageConfigHelpers)

set(BOTLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/botlink)

# Installed programs find the installed libraries beside them, wherever the
# prefix is.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS botlink EXPORT botlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/botlink/botlink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/botlink)

if(BOTLINK_BUILD_PROGRAMS AND WIN32)
  install(TARGETS bothost EXPORT botlinkTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES host/vex_bot_library.h host/win_names.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/botlink/host)
  install(TARGETS bot-example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS botsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY sim/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/botlink/scenarios)
elseif(BOTLINK_BUILD_PROGRAMS)
  install(TARGETS bothost bothost_startup EXPORT botlinkTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES host/vex_bot_library.h host/win_names.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/botlink/host)
  set_target_properties(botsim bot-example PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_RPATH}")
  install(TARGETS botsim bot-example botlink-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/wireshark/botlink.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/botlink/wireshark)
endif()

install(EXPORT botlinkTargets NAMESPACE botlink:: DESTINATION ${BOTLINK_CMAKE_DIR})
configure_package_config_file(cmake/botlinkConfig.cmake.in ${PROJECT_BINARY_DIR}/botlinkConfig.cmake
  INSTALL_DESTINATION ${BOTLINK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/botlinkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/botlinkConfig.cmake ${PROJECT_BINARY_DIR}/botlinkConfigVersion.cmake
  DESTINATION ${BOTLINK_CMAKE_DIR})

# A library outside the loader's usual places is found through an rpath that
# the pkg-config file hands to the program that links it. Windows has no
# rpath (the DLL lies beside the program), and MinGW programs link with
# -static, which makes -lbotlink look for a static library only: the import
# library is named by its path.
if(WIN32)
  set(BOTLINK_PC_LIBS "\${libdir}/libbotlink.dll.a")
elseif(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(BOTLINK_PC_LIBS "-L\${libdir} -lbotlink")
else()
  set(BOTLINK_PC_LIBS "-L\${libdir} -lbotlink -Wl,-rpath,\${libdir}")
endif()
# The file finds its prefix from where it lies, so that --prefix at install
# time needs no new configure.
file(RELATIVE_PATH BOTLINK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/botlink.pc.in ${PROJECT_BINARY_DIR}/botlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/botlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME botlink)
set(CPACK_PACKAGE_VENDOR "botlink developers")
set(CPACK_PACKAGE_CONTACT "botlink developers <botlink@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "link library, host window class, example controller and simulator for the bot game")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps declares the runtime packages (libavcodec, FLTK, X11, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# cmake --install: the link library with its header, pkg-config file and CMake
# package; with the programs built, also the host library and its headers,
# botsim and bot-example. Each file belongs to a component, one Debian package
# each (packaging/debian/packages.cmake): library, development, simulator,
# tools, python.
include(CMakePackageConfigHelpers)

set(BOTLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/botlink)
set(BOTLINK_SCENARIO_DIR ${CMAKE_INSTALL_DATADIR}/botlink/scenarios)

# Installed programs find the installed libraries beside them, wherever the
# prefix is.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS botlink EXPORT botlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(FILES include/botlink/botlink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/botlink COMPONENT development)

if(BOTLINK_BUILD_PROGRAMS)
  if(WIN32)
    install(TARGETS bothost EXPORT botlinkTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  else()
    install(TARGETS bothost bothost_startup EXPORT botlinkTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    set_target_properties(botsim bot-example botlink-dump PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_RPATH}")
    install(TARGETS botlink-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    # Where Wireshark and tshark load Lua dissectors from for every user.
    install(FILES ${BOTLINK_DISSECTOR} DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT tools)
  endif()
  install(FILES host/vex_bot_library.h host/win_names.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/botlink/host COMPONENT development)
  install(TARGETS botsim bot-example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
  install(DIRECTORY sim/scenarios/ DESTINATION ${BOTLINK_SCENARIO_DIR} COMPONENT simulator)
endif()

install(EXPORT botlinkTargets NAMESPACE botlink:: DESTINATION ${BOTLINK_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/botlinkConfig.cmake.in ${PROJECT_BINARY_DIR}/botlinkConfig.cmake
  INSTALL_DESTINATION ${BOTLINK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/botlinkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/botlinkConfig.cmake ${PROJECT_BINARY_DIR}/botlinkConfigVersion.cmake
  DESTINATION ${BOTLINK_CMAKE_DIR} COMPONENT development)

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
install(FILES ${PROJECT_BINARY_DIR}/botlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(packaging/debian/packages.cmake)

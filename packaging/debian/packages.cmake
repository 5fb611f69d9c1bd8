# The Debian packages, one for each install component, as Debian users expect
# them: the shared library, its development files, botsim with the example,
# the tools and the Python package. -DBOTLINK_DEBIAN_PACKAGES=ON (./run package)
# adds what only a package carries: copyright, changelog and manual pages.
option(BOTLINK_DEBIAN_PACKAGES "add the Debian packages' documentation to the install components" OFF)

set(deb_version ${PROJECT_VERSION}-1)
set(deb_components library development simulator tools python)
set(deb_names libbotlink1 libbotlink-dev botsim botlink-tools python3-botlink)

if(BOTLINK_DEBIAN_PACKAGES)
  set(deb_files ${PROJECT_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${deb_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${deb_files}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${deb_files}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
  foreach(component package IN ZIP_LISTS deb_components deb_names)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${deb_files}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()

  # The manual pages: botsim's and botlink-dump's from their own usage texts.
  set(make_manpage ${CMAKE_CURRENT_LIST_DIR}/make_manpage.sh)
  add_custom_command(OUTPUT ${deb_files}/botsim.1.gz
    COMMAND ${make_manpage} botsim "the simulated bot server" ${PROJECT_VERSION} ${deb_files}/botsim.1.gz
            $<TARGET_FILE:botsim> --help
    DEPENDS botsim ${make_manpage} VERBATIM)
  add_custom_command(OUTPUT ${deb_files}/botlink-dump.1.gz
    COMMAND ${make_manpage} botlink-dump "print a recording of the bot link, export its video"
            ${PROJECT_VERSION} ${deb_files}/botlink-dump.1.gz $<TARGET_FILE:botlink-dump>
    DEPENDS botlink-dump ${make_manpage} VERBATIM)
  add_custom_command(OUTPUT ${deb_files}/bot-example.1.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/bot-example.1 > ${deb_files}/bot-example.1.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bot-example.1 VERBATIM)
  add_custom_target(manual_pages ALL
    DEPENDS ${deb_files}/botsim.1.gz ${deb_files}/botlink-dump.1.gz ${deb_files}/bot-example.1.gz)
  set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${deb_files}/botsim.1.gz ${deb_files}/bot-example.1.gz DESTINATION ${man1}
    COMPONENT simulator EXCLUDE_FROM_ALL)
  install(FILES ${deb_files}/botlink-dump.1.gz DESTINATION ${man1} COMPONENT tools EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME botlink)
set(CPACK_PACKAGE_VENDOR "botlink developers")
# Each package's synopsis is the first line of its description below.
set(CPACK_PACKAGE_CONTACT "botlink developers <botlink@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE botlink)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/botlink")
# dpkg-shlibdeps declares the runtime packages (libavcodec, FLTK, X11, ...);
# the programs' own libraries come from libbotlink1, found where CPack stages it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/botlink-${PROJECT_VERSION}-Linux/library/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libbotlink1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# A shlibs file for libbotlink1, and the loader's cache renewed through dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "link to the bot server of a networked robot game
libbotlink.so.1 connects a controller to a bot server over TCP, logs in and
exchanges one command and one reply packet per cycle: request and release
bots, drive and kick, read positions, headings, light sensors and the ball,
and the camera's FFV1 video, decoded with libavcodec. libbotlink-host.so.1
holds VexBotLibrary, a window class for controllers.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbotlink-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libbotlink1 (= ${deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "link to the bot server of a networked robot game - development files
The C header botlink/botlink.h, the host class's headers, the link-time
libraries, a pkg-config file (botlink) and a CMake package
(find_package(botlink CONFIG): botlink::botlink, botlink::host,
botlink::host_main) for building controllers against libbotlink1.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME botsim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libbotlink1 (= ${deb_version})")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_RECOMMENDS python3)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "simulated bot server and example controller for the bot game
botsim speaks the bot server's protocol: eight robots with light sensors and
a ball in an arena with a track, a camera as FFV1 video, lock-step runs that
repeat exactly, a control channel (the Python module botsim_control) and its
scenarios in /usr/share/botlink/scenarios. bot-example follows the track.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME botlink-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tools for recordings of the bot link
botlink-dump prints a recording of the link (BotRecordStart, BOTLINK_RECORD)
one line per cycle or as CSV, and exports its video; a Lua dissector lets
Wireshark and tshark read the recordings.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-botlink)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libbotlink1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the bot link
The botlink package drives bots through libbotlink1 with ctypes: links,
bots, sensors, the ball, camera frames and a cycle hook.")

include(CPack)

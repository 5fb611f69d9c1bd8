# The Debian packages, one for each install component, as Debian users expect
# them: the shared library, its development files, botsim with the example,
# the tools and the Python package. -DBOTLINK_DEBIAN_PACKAGES=ON (./run package)
# adds what only a package carries: copyright, changelog, manual pages, the
# Python package and botlink-grade.
option(BOTLINK_DEBIAN_PACKAGES "add the Debian packages' own files to the install components" OFF)

set(deb_version ${PROJECT_VERSION}-1)
set(deb_components library development simulator tools python)
set(deb_names libbotlink1 libbotlink-dev botsim botlink-tools python3-botlink)

if(BOTLINK_DEBIAN_PACKAGES)
  set(deb_files ${PROJECT_BINARY_DIR}/debian)
  set(python_dir lib/python3/dist-packages)
  file(MAKE_DIRECTORY ${deb_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${deb_files}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${deb_files}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
  foreach(component package IN ZIP_LISTS deb_components deb_names)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${deb_files}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbotlink-dev
    COMPONENT development EXCLUDE_FROM_ALL)
  install(FILES sim/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/botsim COMPONENT simulator EXCLUDE_FROM_ALL)
  install(FILES python/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-botlink
    COMPONENT python EXCLUDE_FROM_ALL)

  install(DIRECTORY python/botlink/ DESTINATION ${python_dir}/botlink COMPONENT python EXCLUDE_FROM_ALL
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/botlink-grade DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT python EXCLUDE_FROM_ALL)
  install(FILES python/botsim_control.py DESTINATION ${python_dir} COMPONENT simulator EXCLUDE_FROM_ALL)

  # The manual pages, each from its program's own usage text.
  set(make_manpage ${CMAKE_CURRENT_LIST_DIR}/make_manpage.sh)
  set(pages "")
  # bot_manual_page(NAME SUMMARY DEPENDS files-or-targets... COMMAND program --help)
  function(bot_manual_page name summary)
    cmake_parse_arguments(P "" "" "DEPENDS;COMMAND" ${ARGN})
    add_custom_command(OUTPUT ${deb_files}/${name}.1.gz
      COMMAND ${make_manpage} ${name} "${summary}" ${PROJECT_VERSION} ${deb_files}/${name}.1.gz ${P_COMMAND}
      DEPENDS ${make_manpage} ${P_DEPENDS} VERBATIM)
    set(pages ${pages} ${deb_files}/${name}.1.gz PARENT_SCOPE)
  endfunction()
  bot_manual_page(botsim "the simulated bot server" DEPENDS botsim COMMAND $<TARGET_FILE:botsim> --help)
  bot_manual_page(bot-example "the example controller: bot 0 follows the track to the red mark"
    DEPENDS bot-example COMMAND $<TARGET_FILE:bot-example> --help)
  bot_manual_page(botlink-dump "print a recording of the bot link, export its video"
    DEPENDS botlink-dump COMMAND $<TARGET_FILE:botlink-dump> --help)
  bot_manual_page(botlink-grade "grade a controller on botsim scenarios"
    DEPENDS ${PROJECT_SOURCE_DIR}/python/botlink/grade.py
    COMMAND env PYTHONPATH=${PROJECT_SOURCE_DIR}/python python3 -m botlink.grade --help)
  add_custom_target(manual_pages ALL DEPENDS ${pages})
  set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${deb_files}/botsim.1.gz ${deb_files}/bot-example.1.gz DESTINATION ${man1}
    COMPONENT simulator EXCLUDE_FROM_ALL)
  install(FILES ${deb_files}/botlink-dump.1.gz DESTINATION ${man1} COMPONENT tools EXCLUDE_FROM_ALL)
  install(FILES ${deb_files}/botlink-grade.1.gz DESTINATION ${man1} COMPONENT python EXCLUDE_FROM_ALL)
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
# botsim_control, the control channel's Python client, is botlink.sim under its earlier name.
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libbotlink1 (= ${deb_version}), python3:any, python3-botlink (= ${deb_version})")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "simulated bot server and example controller for the bot game
botsim speaks the bot server's protocol: eight robots with light sensors and
a ball in an arena with a track, a camera as FFV1 video, lock-step runs that
repeat exactly, graded runs, replays of recordings, a control channel (the
Python module botsim_control) and its scenarios in
/usr/share/botlink/scenarios. bot-example follows the track.")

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
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS botsim)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the bot link
The botlink package drives bots through libbotlink1 with ctypes: links,
bots, sensors, the ball, camera frames and a cycle hook; botlink.sim talks to
botsim's control channel, and botlink-grade grades a controller on several
botsim scenarios at once.")

include(CPack)

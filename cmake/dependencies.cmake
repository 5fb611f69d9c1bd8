# Every outside dependency is found here, once, in the one way that needs
# nothing beyond the Debian packages that ./run installs.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(WIN32)
  # Windows: the static FFmpeg that scripts/build_ffmpeg_windows.sh builds,
  # and everything linked statically, so that botlink.dll and the programs
  # need no DLL beyond Windows' own.
  set(BOT_FFMPEG_PREFIX "" CACHE PATH "the FFmpeg for Windows (scripts/build_ffmpeg_windows.sh)")
  set(ENV{PKG_CONFIG_LIBDIR} ${BOT_FFMPEG_PREFIX}/lib/pkgconfig)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BOT_FFMPEG_PREFIX})
  add_link_options(-static)
endif()
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)

if((BOTLINK_BUILD_PROGRAMS OR BUILD_TESTING) AND NOT WIN32)
  find_package(X11 REQUIRED)
endif()

# On Windows the host uses the system's own windows, botsim runs without
# its viewer, and the tools are not built there.
if(BOTLINK_BUILD_PROGRAMS AND NOT WIN32)
  # FLTK's own CMake package insists on the fluid program, which nothing here
  # uses: the library and its headers are all we need.
  find_library(FLTK_LIBRARY fltk REQUIRED)
  find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
  add_library(bot_fltk INTERFACE IMPORTED)
  set_target_properties(bot_fltk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${FLTK_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${FLTK_LIBRARY};X11::X11")
  # botlink-dump writes the recorded video as Matroska.
  pkg_check_modules(LIBAVFORMAT REQUIRED IMPORTED_TARGET libavformat)
endif()
# botsim reads its scenarios and control requests as JSON.
if(BOTLINK_BUILD_PROGRAMS AND WIN32)
  # Headers only, so the system's serve a cross-build too; seen through a
  # folder of their own, as /usr/include would bring Linux's C headers along.
  find_path(NLOHMANN_JSON_HEADERS nlohmann/json.hpp REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann_json)
  file(CREATE_LINK ${NLOHMANN_JSON_HEADERS}/nlohmann ${CMAKE_BINARY_DIR}/nlohmann_json/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/nlohmann_json)
elseif(BOTLINK_BUILD_PROGRAMS)
  find_package(nlohmann_json 3 REQUIRED)
endif()

# botsim's live page is served by cpp-httplib. Debian's package is a library
# built for Linux; Windows compiles the whole library as one header, taken
# from Debian's source package by scripts/httplib_windows.sh.
if(BOTLINK_BUILD_PROGRAMS AND WIN32)
  set(BOT_HTTPLIB_WINDOWS "" CACHE PATH "cpp-httplib's header-only library (scripts/httplib_windows.sh)")
  find_path(BOT_HTTPLIB_HEADER httplib.h PATHS ${BOT_HTTPLIB_WINDOWS}/include REQUIRED NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  add_library(bot_httplib INTERFACE IMPORTED)
  set_target_properties(bot_httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${BOT_HTTPLIB_HEADER} INTERFACE_LINK_LIBRARIES "ws2_32;bcrypt")
elseif(BOTLINK_BUILD_PROGRAMS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(bot_httplib INTERFACE IMPORTED)
  set_target_properties(bot_httplib PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::HTTPLIB)
endif()

if(BUILD_TESTING AND WIN32)
  # No GoogleTest for Windows comes packaged: built here from Debian's sources.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
elseif(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()

if(BOTLINK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # The video benchmark reads streams back with libavformat and compares
  # against the ffmpeg program.
  if(NOT LIBAVFORMAT_FOUND)
    pkg_check_modules(LIBAVFORMAT REQUIRED IMPORTED_TARGET libavformat)
  endif()
  find_program(FFMPEG_PROGRAM ffmpeg REQUIRED)
endif()

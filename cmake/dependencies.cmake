# Every outside dependency is found here, once, in the one way that needs
# nothing beyond the Debian packages that ./run installs.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)

if(BOTLINK_BUILD_PROGRAMS OR BUILD_TESTING)
  find_package(X11 REQUIRED)
endif()

if(BOTLINK_BUILD_PROGRAMS)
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

if(BUILD_TESTING)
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

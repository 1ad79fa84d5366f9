# Compiles through ccache where the machine has it (scripts/deps installs
# it), with one cache for every clone and preset on the machine, under
# ~/.cache/zorvane/ccache. Names under the clone are taken relative to it and
# the working folder is left out of the key, so a fresh clone elsewhere finds
# what another compiled. Nothing that differs between clones reaches a
# compiler's command line: the tests' paths are in one generated file
# (tests/support/build_paths.h). -DZORVANE_CCACHE=OFF compiles without it.
#
# Sets ZORVANE_COMPILER_LAUNCHER, which the libraries built beside ours take too.

include(${CMAKE_CURRENT_LIST_DIR}/debian_sources.cmake)
option(ZORVANE_CCACHE "Compile through ccache where it is installed" ON)
set(ZORVANE_COMPILER_LAUNCHER "")
if(ZORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ZORVANE_CCACHE_PROGRAM ccache)
  if(ZORVANE_CCACHE_PROGRAM)
    set(ZORVANE_COMPILER_LAUNCHER env CCACHE_DIR=${ZORVANE_CACHE_HOME}/ccache CCACHE_MAXSIZE=8G
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ZORVANE_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${ZORVANE_COMPILER_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ZORVANE_COMPILER_LAUNCHER})
    message(STATUS "Compiler cache: ${ZORVANE_CCACHE_PROGRAM} in ${ZORVANE_CACHE_HOME}/ccache")
  endif()
endif()

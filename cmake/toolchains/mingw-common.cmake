# What the MinGW-w64 toolchain files share; ORVIXPORT_MINGW_TRIPLET names
# the target.
set(CMAKE_C_COMPILER ${ORVIXPORT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVIXPORT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVIXPORT_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVIXPORT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs depend on system DLLs only: the C++ runtime and winpthreads are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian ships GoogleTest's libraries for the build machine only: build it
# from its sources for this target.
set(ORVIXPORT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

# ctest and test discovery run the programs under Wine; WINEPREFIX and
# WINEDEBUG come from the environment (scripts/test-windows sets them).
if(ORVIXPORT_MINGW_TRIPLET MATCHES "^x86_64")
  find_program(ORVIXPORT_WINE NAMES wine64 wine)
else()
  find_program(ORVIXPORT_WINE NAMES wine)
endif()
if(ORVIXPORT_WINE)
  # Through a wrapper that tells Wine's own crash at the exit of a passed
  # test program from a failure (wine-run-test).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run-test ${ORVIXPORT_WINE})
endif()

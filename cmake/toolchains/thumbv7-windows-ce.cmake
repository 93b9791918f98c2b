# A compile check of the handheld's own build: Windows CE on 32-bit ARM
# (Thumb-2), the library's device branch (_WIN32_WCE). No CE toolchain or
# SDK exists in Debian, so clang compiles for the Windows ARM ABI with
# MinGW-w64's Windows headers (mingw-w64-common) and the C++ library headers
# of MinGW's GCC (g++-mingw-w64-i686, 32-bit like the device), and nothing is
# linked: build the static core library only,
#   cmake -S . -B build-wince -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/thumbv7-windows-ce.cmake
#   cmake --build build-wince --target orvixport_core
# What the device's SDK declares beyond the desktop headers (the message
# queue functions) the library declares itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM)

set(ORVIXPORT_CE_TARGET thumbv7-w64-windows-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ORVIXPORT_CE_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ORVIXPORT_CE_TARGET})
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
# Nothing can be linked for this target: CMake's own checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ORVIXPORT_CE_WINDOWS_HEADERS /usr/share/mingw-w64/include)
file(GLOB ORVIXPORT_CE_GCC_DIRS /usr/lib/gcc/i686-w64-mingw32/*-posix)
list(GET ORVIXPORT_CE_GCC_DIRS 0 ORVIXPORT_CE_GCC_DIR)
set(ORVIXPORT_CE_CXX_HEADERS ${ORVIXPORT_CE_GCC_DIR}/include/c++)

# The device's Windows CE 6 and no header of the build machine: only
# clang's own, MinGW's Windows headers and the C++ library's.
# The C++ library's folders come first: its <cstdlib> and the like include
# the C headers after them (#include_next).
set(ORVIXPORT_CE_FLAGS "-D_WIN32_WCE=0x600 -DUNDER_CE -nostdlibinc")
set(CMAKE_C_FLAGS_INIT "${ORVIXPORT_CE_FLAGS} -isystem ${ORVIXPORT_CE_WINDOWS_HEADERS}")
set(CMAKE_CXX_FLAGS_INIT "${ORVIXPORT_CE_FLAGS} -nostdinc++ -isystem ${ORVIXPORT_CE_CXX_HEADERS} -isystem ${ORVIXPORT_CE_CXX_HEADERS}/i686-w64-mingw32 -isystem ${ORVIXPORT_CE_WINDOWS_HEADERS}")

# Cross build for 32-bit Windows (the handheld's word size) with Debian's
# MinGW-w64 compilers, winpthreads thread model (-posix: std::mutex,
# std::call_once and std::thread, which GoogleTest needs). ctest runs the
# programs under Wine (a private WINEPREFIX: see scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORVIXPORT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

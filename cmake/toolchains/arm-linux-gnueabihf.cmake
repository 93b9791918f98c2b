# 32-bit ARM Linux (armhf: ARMv7-A, hard float) with Debian's cross compiler
# (g++-arm-linux-gnueabihf), NEON enabled so the UTF-8 coder builds its NEON
# blocks. The tests run under qemu-arm with the cross C library; the code
# page conversions need the iconv modules of the ARM C library (libc6:armhf),
# which the cross one lacks: qemu hands GCONV_PATH to the programs.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(ORVIXPORT_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(ORVIXPORT_ARM_GCONV /usr/lib/arm-linux-gnueabihf/gconv CACHE PATH "iconv modules of the ARM C library")

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon")

# The cross loader reads the build machine's /etc/ld.so.cache, which lists
# libc6:armhf's own libraries: LD_LIBRARY_PATH keeps the C library the
# loader's own (a loader and a C library of two builds crash in
# pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ORVIXPORT_ARM_SYSROOT}
  -E LD_LIBRARY_PATH=${ORVIXPORT_ARM_SYSROOT}/lib -E GCONV_PATH=${ORVIXPORT_ARM_GCONV})

# Libraries come from the cross folders only; header-only packages and
# CMake's own modules from anywhere.
set(CMAKE_FIND_ROOT_PATH ${ORVIXPORT_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# The test areas that run under qemu-arm: everything in one process. Not the
# Linux device's own tests, whose cross-process cases need robust futexes
# that qemu-user does not implement (set_robust_list) and the kernel's start
# time of each process (qemu answers /proc/self/stat itself, one tick off),
# nor those that start
# ARM programs of their own (end-to-end, soak), which need binfmt_misc.
set(ORVIXPORT_TEST_SUITES
  "text_coder;text_conversion;text_tables;text_tagged;channel;connection;commands;bad_input;fault_sweep;exports;platform;sim_device;tools"
  CACHE STRING "Test areas (subdirectories of tests/) to build; empty: all")

# The UTF-8 coder's tests check that its NEON blocks are built.
set(ORVIXPORT_EXPECT_UTF8_BLOCKS NEON CACHE STRING "ASCII block set the UTF-8 coder must have in this build")

# GoogleTest built from its sources for this target.
set(ORVIXPORT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

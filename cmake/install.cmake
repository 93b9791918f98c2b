# Install rules and package files: the shared library with its export set,
# the public header, the simulated device for callers' tests, the CMake package (OrvixPortConfig.cmake, version file,
# targets), the pkg-config file, the tools and their man pages.
#
# Included at the end of the top-level CMakeLists.txt, after every target
# exists. Installing is on by default for the top-level project and off when
# OrvixPort is a subproject (add_subdirectory), where the parent links the
# OrvixPort::orvixport alias and decides itself what it ships.

option(ORVIXPORT_INSTALL "Generate the install rules" ${ORVIXPORT_TOP_LEVEL})
if(NOT ORVIXPORT_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVIXPORT_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OrvixPort"
  CACHE STRING "Where OrvixPortConfig.cmake is installed, relative to the prefix")
set(ORVIXPORT_PKGCONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  CACHE STRING "Where orvixport.pc is installed, relative to the prefix")

# ---- library and header ----
# The runtime component holds liborvixport.so.1 and its full-version file;
# the development component the liborvixport.so link, the header and the
# package files.
# The target itself names <prefix>/include for consumers; another include
# directory chosen at configure time is added to its interface.
set(orvixport_extra_includes "")
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set(orvixport_extra_includes INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(TARGETS orvixport EXPORT OrvixPortTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT OrvixPort_Runtime
    NAMELINK_COMPONENT OrvixPort_Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT OrvixPort_Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT OrvixPort_Runtime
  ${orvixport_extra_includes})
install(FILES ${PROJECT_SOURCE_DIR}/include/orvixport/orvixport.h ${PROJECT_SOURCE_DIR}/include/orvixport/status.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvixport COMPONENT OrvixPort_Development)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/orvixport.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT OrvixPort_Development)

# ---- the simulated device for callers' tests ----
# liborvixport_sim.a (the whole library with the simulated device) and
# <orvixport/sim.h>, as OrvixPort::sim; see docs/test-kit.md.
if(TARGET orvixport_sim_kit)
  install(TARGETS orvixport_sim_kit EXPORT OrvixPortTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT OrvixPort_Development
    ${orvixport_extra_includes})
  install(FILES ${PROJECT_SOURCE_DIR}/include/orvixport/sim.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvixport COMPONENT OrvixPort_Development)
endif()

# ---- tools ----
# orvixctl and orvix-host join the export set, so that a consumer's tests
# can start the host emulator as OrvixPort::orvix-host.
# Where the dynamic loader looks anyway: a tool installed there needs no
# RPATH, and gets none (a system prefix such as /usr or /usr/local).
set(orvixport_loader_dirs /lib /lib64 /usr/lib /usr/lib64 /usr/local/lib ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND orvixport_loader_dirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
get_filename_component(orvixport_full_libdir "${CMAKE_INSTALL_FULL_LIBDIR}" ABSOLUTE)
set(orvixport_system_libdir OFF)
if(orvixport_full_libdir IN_LIST orvixport_loader_dirs)
  set(orvixport_system_libdir ON)
endif()
# Bash completions, where bash-completion loads them by the command's name.
foreach(tool orvixctl orvix-host)
  if(TARGET ${tool})
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/${tool}.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool} COMPONENT OrvixPort_Tools)
  endif()
endforeach()
if(TARGET orvix-host)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/orvix-host-script.5
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT OrvixPort_Tools)
endif()
foreach(tool orvixctl orvix-host)
  if(TARGET ${tool})
    # orvixctl links liborvixport and finds it beside its own prefix,
    # wherever that is, unless the loader searches the library folder
    # anyway; orvix-host links no OrvixPort library and needs no RPATH at
    # all. A tool's own setting wins.
    get_target_property(tool_rpath ${tool} INSTALL_RPATH)
    if(NOT tool_rpath AND tool STREQUAL "orvixctl" AND NOT orvixport_system_libdir)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS ${tool} EXPORT OrvixPortTargets
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT OrvixPort_Tools)
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1)
      install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT OrvixPort_Tools)
    endif()
  endif()
endforeach()

# ---- CMake package ----
install(EXPORT OrvixPortTargets
  NAMESPACE OrvixPort::
  FILE OrvixPortTargets.cmake
  DESTINATION ${ORVIXPORT_CMAKE_INSTALL_DIR}
  COMPONENT OrvixPort_Development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/OrvixPortConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvixPortConfig.cmake
  INSTALL_DESTINATION ${ORVIXPORT_CMAKE_INSTALL_DIR})
# A newer 1.x satisfies a request for any 1.y with y <= x; 2.0 would not:
# the major version follows the SONAME (docs/versioning.md).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/OrvixPortConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/OrvixPortConfig.cmake
  ${PROJECT_BINARY_DIR}/OrvixPortConfigVersion.cmake
  DESTINATION ${ORVIXPORT_CMAKE_INSTALL_DIR}
  COMPONENT OrvixPort_Development)

# ---- pkg-config ----
# The prefix in the .pc files must be the one installed into, which
# `cmake --install --prefix` may choose after configuring; so the file is
# written at install time. DESTDIR is not part of it (staged installs).
set(ORVIXPORT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
if(NOT IS_ABSOLUTE "${ORVIXPORT_PC_LIBDIR}")
  set(ORVIXPORT_PC_LIBDIR "\${prefix}/${ORVIXPORT_PC_LIBDIR}")
endif()
set(ORVIXPORT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
if(NOT IS_ABSOLUTE "${ORVIXPORT_PC_INCLUDEDIR}")
  set(ORVIXPORT_PC_INCLUDEDIR "\${prefix}/${ORVIXPORT_PC_INCLUDEDIR}")
endif()
set(ORVIXPORT_PC_PREFIX "@ORVIXPORT_PC_PREFIX@")  # filled in at install time
# orvixport.pc; orvixport-sim.pc for the simulated device's archive.
set(orvixport_pc_files orvixport)
if(TARGET orvixport_sim_kit)
  list(APPEND orvixport_pc_files orvixport-sim)
endif()
foreach(pc IN LISTS orvixport_pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.template @ONLY)
  install(CODE "
    set(ORVIXPORT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${pc}.pc.template\" \"${PROJECT_BINARY_DIR}/${pc}.pc\" @ONLY)
  " COMPONENT OrvixPort_Development)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${ORVIXPORT_PKGCONFIG_INSTALL_DIR} COMPONENT OrvixPort_Development)
endforeach()

# ---- documentation ----
# The library's guides go with the development files, the tools' guides
# with the tools (their manual pages are installed above).
foreach(doc api.md versioning.md device.md test-kit.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/${doc})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${doc}
      DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT OrvixPort_Development)
  endif()
endforeach()
if(TARGET orvixctl OR TARGET orvix-host)
  foreach(doc host-emulator.md orvixctl.md)
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/${doc})
      install(FILES ${PROJECT_SOURCE_DIR}/docs/${doc}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT OrvixPort_Tools)
    endif()
  endforeach()
endif()

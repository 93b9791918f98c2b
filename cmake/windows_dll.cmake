# OrvixPort.dll: the shared library on Windows.
#
# The export list is port/orvixport.map, the same file the Linux version
# script is; the module definition file is made from it at build time
# (cmake/make_def.cmake), so the list lives once. Two of the exports are C++
# overloads: besides their GCC (Itanium ABI) names the DLL exports them under
# the names the device's own compiler (the MSVC ABI) gives them, so that
# callers built with either compiler link. The MSVC names differ between
# 32-bit (x86 and ARM alike) and x64 by the pointer qualifier (PBD, PEBD).
# tests/exports checks the export table against names clang computes from
# the public header.
function(orvixport_windows_dll target map)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(open_file_alias "?OrvixPort_OpenFile@@YAHPEBD@Z")
  else()
    set(open_file_alias "?OrvixPort_OpenFile@@YAHPBD@Z")
  endif()
  set(aliases
    "${open_file_alias}=_Z18OrvixPort_OpenFilePKc"
    "?OrvixPort_PositionStreetA@@YAHXZ=_Z25OrvixPort_PositionStreetAv")
  set(def ${CMAKE_CURRENT_BINARY_DIR}/OrvixPort.def)
  add_custom_command(OUTPUT ${def}
    COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DOUTPUT=${def} "-DALIASES=${aliases}"
            -P ${PROJECT_SOURCE_DIR}/cmake/make_def.cmake
    DEPENDS ${map} ${PROJECT_SOURCE_DIR}/cmake/make_def.cmake
    COMMENT "Module definition file from the export list"
    VERBATIM)
  target_sources(${target} PRIVATE ${def})
  # OrvixPort.dll and OrvixPort.lib (a GNU import library, which MinGW and
  # MSVC linkers both read); only system DLLs are needed at run time.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME OrvixPort PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  target_link_options(${target} PRIVATE -Wl,--no-undefined -static -static-libgcc -static-libstdc++)
endfunction()

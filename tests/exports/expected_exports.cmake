# Writes expected_exports.h for the DLL's export test: the names of the
# export list's global section (kExportListNames) and the MSVC names of the
# public header's two C++ overloads (kMsvcNames), which clang computes for
# the MSVC ABI of TARGET: a file calling both is compiled (no Windows or
# standard headers: a stub <cstdint> over clang's own <stdint.h>) and its
# undefined symbols listed.
file(READ ${MAP} script)
string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" script "${script}")
if(NOT script MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${MAP}: no global section")
endif()
# Each entry ends in ';', CMake's list separator: names are the words.
string(REPLACE ";" " " section "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" entries "${section}")
set(list_names "")
foreach(entry IN LISTS entries)
  set(name "${entry}")
  string(APPEND list_names "    \"${name}\",\n")
endforeach()

file(MAKE_DIRECTORY ${WORK}/stub)
file(WRITE ${WORK}/stub/cstdint "#include <stdint.h>\nnamespace std { using ::int32_t; using ::uint32_t; }\n")
file(WRITE ${WORK}/calls.cc "#include \"orvixport/orvixport.h\"\nint Calls() { return OrvixPort_OpenFile(static_cast<const char*>(nullptr)) + OrvixPort_PositionStreetA(); }\n")
execute_process(COMMAND ${CLANGXX} --target=${TARGET} -ffreestanding -nostdinc++ -std=c++17
                        -I${WORK}/stub -I${INCLUDE} -c ${WORK}/calls.cc -o ${WORK}/calls.obj
                RESULT_VARIABLE compiled ERROR_VARIABLE errors)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "clang could not compile the calls for ${TARGET}: ${errors}")
endif()
execute_process(COMMAND ${LLVM_NM} -u ${WORK}/calls.obj OUTPUT_VARIABLE undefined RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "llvm-nm failed on ${WORK}/calls.obj")
endif()
string(REGEX MATCHALL "\\?OrvixPort_[^ \t\r\n]*" msvc "${undefined}")
list(REMOVE_DUPLICATES msvc)
list(LENGTH msvc count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected two MSVC names, clang gave: ${undefined}")
endif()
set(msvc_names "")
foreach(name IN LISTS msvc)
  string(APPEND msvc_names "    \"${name}\",\n")
endforeach()
file(WRITE ${OUTPUT} "// Made by expected_exports.cmake; do not edit.\n#pragma once\nconstexpr const char* kExportListNames[] = {\n${list_names}};\nconstexpr const char* kMsvcNames[] = {\n${msvc_names}};\n")

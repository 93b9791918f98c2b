# Writes a module definition file from a GNU version script: every name in
# the script's global section, then the ALIASES lines (name=internal name).
# Run as: cmake -DMAP=... -DOUTPUT=... -DALIASES=a=b;c=d -P make_def.cmake
file(READ ${MAP} script)
string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" script "${script}")
if(NOT script MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${MAP}: no global section")
endif()
# Each entry ends in ';', CMake's list separator: names are the words.
string(REPLACE ";" " " section "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" entries "${section}")
set(lines "LIBRARY OrvixPort.dll\nEXPORTS\n")
set(count 0)
foreach(entry IN LISTS entries)
  set(name "${entry}")
  string(APPEND lines "  ${name}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${MAP}: the global section names nothing")
endif()
foreach(alias IN LISTS ALIASES)
  string(APPEND lines "  ${alias}\n")
endforeach()
# Written only when it changes, so the DLL is not relinked for nothing.
file(WRITE ${OUTPUT}.new "${lines}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

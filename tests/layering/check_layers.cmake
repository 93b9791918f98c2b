# Checks that the library's includes run only downward:
#
#   include/ -> port/ -> channel/ -> text/ -> platform/
#
# A file of a layer may include headers of its own layer and of the layers
# below it, never of a layer above. The public header (include/) includes
# nothing of the library; port/, which implements it, is the only layer
# that includes it. No file of the library includes tests/, tools/, bench/,
# fuzz/ or examples/. Only quoted includes are looked at; <...> includes are
# the platform's and the standard library's.
#
#   cmake -DROOT=<source dir> -P check_layers.cmake
#
# Prints every include that runs the wrong way and fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_layers.cmake: set ROOT to the source directory")
endif()

# Rank of each layer, top first: a file may include ranks >= its own.
set(rank_include 0)
set(rank_port 1)
set(rank_channel 2)
set(rank_text 3)
set(rank_platform 4)
set(outside tests tools bench fuzz examples)

set(violations 0)
set(scanned 0)
foreach(layer include port channel text platform)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}"
       "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hh" "${ROOT}/${layer}/*.hpp"
       "${ROOT}/${layer}/*.c" "${ROOT}/${layer}/*.cc" "${ROOT}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    math(EXPR scanned "${scanned} + 1")
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      string(REGEX REPLACE "/.*$" "" top "${target}")
      # The public header is found as orvixport/..., through include/.
      if(top STREQUAL "orvixport")
        set(top include)
      endif()
      set(wrong "")
      if(top IN_LIST outside)
        set(wrong "${top}/ is no part of the library")
      elseif(layer STREQUAL "include")
        if(NOT top STREQUAL "include")
          set(wrong "the public header includes nothing of the library")
        endif()
      elseif(DEFINED rank_${top})
        if(top STREQUAL "include" AND NOT layer STREQUAL "port")
          set(wrong "only port/ includes the public header")
        elseif(NOT top STREQUAL "include" AND rank_${top} LESS rank_${layer})
          set(wrong "${top}/ is above ${layer}/")
        endif()
      endif()
      if(wrong)
        message("${file}: includes \"${target}\": ${wrong}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "check_layers.cmake: no source files under ${ROOT}")
endif()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) run against the layers (include -> port -> channel -> text -> platform)")
endif()
message("layers: ${scanned} files, every include runs downward")

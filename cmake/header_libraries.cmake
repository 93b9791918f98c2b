# CLI11 and nlohmann-json, the header-only libraries of the tools and the
# tests: CLI11::CLI11 and nlohmann_json::nlohmann_json.
#
# A native build finds their packages. A cross build (Windows, ARM) cannot
# take the packages' include folder, /usr/include, whose C library headers
# would shadow the target's: there the two header folders alone are linked
# into a folder of the build tree, which becomes the targets' include path.
# Included by each folder that needs them (imported package targets are
# seen only in the folder that found them).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3.2 REQUIRED)
  return()
endif()
if(TARGET CLI11::CLI11)
  return()
endif()

set(orvixport_header_root ${CMAKE_BINARY_DIR}/header-libraries)
foreach(header CLI/CLI.hpp nlohmann/json.hpp)
  get_filename_component(folder_name ${header} DIRECTORY)
  find_path(orvixport_${folder_name}_root ${header} PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT orvixport_${folder_name}_root)
    message(FATAL_ERROR "${header} not found on the build machine (scripts/install-deps installs it)")
  endif()
  file(MAKE_DIRECTORY ${orvixport_header_root})
  if(NOT EXISTS ${orvixport_header_root}/${folder_name})
    file(CREATE_LINK ${orvixport_${folder_name}_root}/${folder_name} ${orvixport_header_root}/${folder_name}
         SYMBOLIC)
  endif()
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${orvixport_header_root})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${orvixport_header_root})

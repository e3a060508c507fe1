# pelagor_module(<name> <folder> [LIBS ...] [EXCLUDE sub ...]): a static library of every .cpp
# file in the folder (recursively, except program/, the EXCLUDE sub-folders and the folder's
# tests), sharing the precompiled header.
function(pelagor_module name folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h"
       "${CMAKE_SOURCE_DIR}/${folder}/*.qrc")
  list(FILTER srcs EXCLUDE REGEX "/${folder}/program/")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/pch.cpp")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM pelagor_pch)
endfunction()

# quorvin_layer(<name> [PUBLIC <library>...] [PRIVATE <library>...])
#
# Makes the library quorvin_<name> of everything under src/<name> but main.cpp and *_qt.cpp. Of each pair
# x_posix.cpp and x_windows.cpp it takes the one for the target system. It builds on the layer declared before it.
function(quorvin_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "(/main|_qt)\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()

  add_library(quorvin_${name} STATIC ${sources})
  target_include_directories(quorvin_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(quorvin_${name} PUBLIC ${QUORVIN_LAYER_BELOW} ${ARGN})
  set(QUORVIN_LAYER_BELOW quorvin_${name} PARENT_SCOPE)
endfunction()

# find_package(Drevo) gives two targets:
#   Drevo::api       the headers alone, for a host that finds the module with dlopen; they need C++20
#   Drevo::DrevoFFM  the module itself, for a host that links to its entry points

get_filename_component(_drevo_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET Drevo::api)
  add_library(Drevo::api INTERFACE IMPORTED)
  set_target_properties(Drevo::api PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_drevo_prefix}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20)

  add_library(Drevo::DrevoFFM SHARED IMPORTED)
  set_target_properties(Drevo::DrevoFFM PROPERTIES
    IMPORTED_LOCATION "${_drevo_prefix}/lib/libDrevoFFM.so"
    IMPORTED_SONAME libDrevoFFM.so
    INTERFACE_LINK_LIBRARIES Drevo::api)
endif()

unset(_drevo_prefix)

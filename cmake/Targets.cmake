# One library for each folder of src/ and one test program for each folder of tests/.

# Sets `out` to the C++ sources in and below the current folder.
function(drevo_folder_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# drevo_add_library(<folder> [SOURCES <file>...] [LINK <target>...])
# Builds the current folder, or only the given sources, as the static library drevo_<folder>.
function(drevo_add_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
  if(NOT arg_SOURCES)
    drevo_folder_sources(arg_SOURCES)
  endif()
  add_library(drevo_${folder} STATIC ${arg_SOURCES})
  target_include_directories(drevo_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(drevo_${folder} PUBLIC drevo_api ${arg_LINK})
endfunction()

# drevo_add_tests(<folder> [THREADS] [LONG <gtest filter>] [LINK <target>...])
# Builds the current folder as the program <folder>_tests, whose tests carry the label <folder>.
# THREADS marks tests that run threads: the thread sanitizer's build holds only those.
# LONG names tests that take many seconds: CTest starts them before the others, so that short tests, not they, fill the
# end of a run (it knows how long each took only from an earlier run in the same build folder).
function(drevo_add_tests folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADS" "LONG" "LINK")
  if(DREVO_SANITIZE STREQUAL "thread" AND NOT arg_THREADS)
    return()
  endif()
  drevo_folder_sources(sources)
  add_executable(${folder}_tests ${sources})
  set_target_properties(${folder}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
  # Optimising test code costs more time than it saves.
  target_compile_options(${folder}_tests PRIVATE -Og)
  target_link_libraries(${folder}_tests PRIVATE drevo_test_main drevo_test_support ${arg_LINK})
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  set(properties LABELS ${folder} TIMEOUT 240)
  # Each test in one group only: a filter is the tests that it names, less those after its "-".
  if(arg_LONG)
    gtest_discover_tests(${folder}_tests ${discovery} TEST_FILTER "${arg_LONG}" PROPERTIES ${properties} COST 1000)
    gtest_discover_tests(${folder}_tests ${discovery} TEST_FILTER "-${arg_LONG}" PROPERTIES ${properties})
  else()
    gtest_discover_tests(${folder}_tests ${discovery} PROPERTIES ${properties})
  endif()
endfunction()

# Language, warnings, sanitizers and the layout of the build folder.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Only the fuzz build uses clang; g++ holds the warnings to account.
  add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Wno-unknown-warning-option)
else()
  add_compile_options(-Wall -Wextra -Wshadow=local -Wimplicit-fallthrough -Wno-missing-field-initializers -Werror)
  # g++ 12 reports overlaps that cannot happen in inlined std::string code (GCC bug 105329).
  add_compile_options(-Wno-restrict)
endif()

option(DREVO_FUZZ "Build the fuzz targets of tests/fuzz for libFuzzer, with clang" OFF)
if(DREVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(DREVO_SANITIZE "" CACHE STRING "The value of -fsanitize, or empty")
if(DREVO_SANITIZE)
  add_compile_options(-fsanitize=${DREVO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Interfaces cross between libraries that share no type information.
  add_compile_options(-fno-sanitize=vptr)
  # Instrumentation defeats the flow analysis behind this warning; the release build keeps it.
  add_compile_options(-Wno-maybe-uninitialized)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${DREVO_SANITIZE})

  add_library(drevo_sanitizer_settings INTERFACE)
  target_sources(drevo_sanitizer_settings INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/sanitizer_settings.cpp>)
  link_libraries(drevo_sanitizer_settings)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  # Relative paths let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

find_program(MOLD mold)
if(MOLD)
  # Each segment on pages of its own. Without that, mold 1.10 may begin the part that is made read-only after
  # relocation with a thread-local block a few bytes before the first page of its segment, on a page that nothing maps,
  # and the loader then refuses the program ("cannot apply additional memory protection after relocation").
  add_link_options(-fuse-ld=mold LINKER:-z,separate-loadable-segments)
endif()

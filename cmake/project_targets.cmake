# Settings shared by the project's own targets.

# Warnings on for our code only; the dependencies keep their own settings.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A library of ours: sources, then the targets it links.
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  project_warnings(${name})
endfunction()

# Relative relocations packed (DT_RELR) where the linker and the C library know them: the
# dynamic loader then reads a table of a few KB at each start instead of one of 200 KB.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" PROJECT_PACKED_RELOCATIONS)

# A program of ours, linked self-contained (static libstdc++ and libgcc; glibc stays shared
# because its name resolution loads NSS modules at run time).
function(project_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  if(PROJECT_PACKED_RELOCATIONS)
    target_link_options(${name} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  project_warnings(${name})
endfunction()

# A GoogleTest executable of one module, registered with CTest under the module's label.
function(project_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  project_warnings(${name})
  # The fuzz build runs only the fuzz targets; the module tests belong to the other builds.
  if(TOVIK_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABEL}" DISCOVERY_TIMEOUT 60)
endfunction()

# Checks that a program carries its libraries: at run time it needs the C library and nothing of
# ours, of the native dependencies or of the C++ runtime. The sanitizer runtimes are shared
# libraries that need the C++ runtime, so the sanitizer build skips the check and says why.
function(project_self_contained_check program label)
  set(name ${program}_is_self_contained)
  if(TOVIK_SANITIZE)
    add_test(NAME ${name} COMMAND sh -c
      "echo 'skipped: the sanitizer runtimes are shared libraries that need the C++ runtime'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name}
      COMMAND sh -c "ldd \"$1\" && ! ldd \"$1\" | grep -E 'ggml|whisper|llama|utf8proc|fmt|stdc\\+\\+|gcc_s'" check "$<TARGET_FILE:${program}>")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${label})
endfunction()

# The fuzz build (-DTOVIK_FUZZ=ON, clang-19): our parsers instrumented for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, and one fuzz target per parser. Only the
# modules that hold parsers are configured; of the native dependencies only ggml's base library
# (for its GGUF reader) is compiled, llama.cpp and whisper.cpp never.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-19 "
                      "-DCMAKE_C_COMPILER=clang-19, or use scripts/fuzz")
endif()

# Every object, C included, is instrumented; a sanitizer report ends the run at once, so that
# libFuzzer keeps the input. The library's own checks (bounds of operator[], front() of an empty
# container) turn quiet undefined behaviour into a crash as well.
set(sanitizers "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all")
string(APPEND CMAKE_C_FLAGS " ${sanitizers} -fno-omit-frame-pointer")
string(APPEND CMAKE_CXX_FLAGS " ${sanitizers} -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g")

# A libFuzzer target: its sources, the libraries it drives, its committed seed corpus
# (fuzz-corpus/NAME beside the sources) and optionally a dictionary of tokens for the mutations.
# CTest runs every corpus input once as a regression test; scripts/fuzz runs the targets for a
# while, as listed in fuzz_targets.txt (name, corpus and dictionary, separated by "|").
function(project_fuzz_target name)
  cmake_parse_arguments(ARG "" "DICTIONARY" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  project_warnings(${name})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/fuzz-corpus/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus at ${corpus}")
  endif()
  # -runs=0 with a folder: every input of the folder once, then stop.
  add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 "${corpus}")
  set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_TARGETS "${name}|${corpus}|${ARG_DICTIONARY}")
endfunction()

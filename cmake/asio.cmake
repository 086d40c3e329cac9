# Standalone asio (header-only) with C++20 coroutines, configured once for the whole project.
#
# asio takes part of its configuration from what the headers included before it have defined: a
# file that includes asio before any standard header gets other inline aligned_new/aligned_delete
# than one that includes <cstdlib> first, and memory allocated by one is freed by the other
# (operator new, then free). Every such choice is fixed here instead, for all files alike, and a
# guard in front of asio's configuration header stops the build of a file that includes asio
# without linking project_asio.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(project_asio INTERFACE)
target_include_directories(project_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(project_asio INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(project_asio INTERFACE Threads::Threads)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # asio 1.22 looks for clang's coroutines only in <experimental/coroutine>; clang 19 has the
  # standard ones, which asio then uses as it does with g++.
  target_compile_definitions(project_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# For every folder of ours, to catch the files that do not link project_asio. The native
# dependencies are defined before this and never include asio, so their flags stay as they are.
include_directories(BEFORE SYSTEM "${CMAKE_CURRENT_LIST_DIR}/asio_guard")

# The guard holds: a file that includes asio without the configuration does not compile.
add_test(NAME asio_configuration_guard
  COMMAND "${CMAKE_CXX_COMPILER}" -std=c++23 -fsyntax-only -isystem "${CMAKE_CURRENT_LIST_DIR}/asio_guard"
          "${CMAKE_CURRENT_LIST_DIR}/asio_guard_probe.cpp")
set_tests_properties(asio_configuration_guard PROPERTIES
  PASS_REGULAR_EXPRESSION "asio is included without the project's asio configuration" LABELS support)

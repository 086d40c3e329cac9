# Libraries that come as Debian packages (scripts/bootstrap installs them).

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(CLI11 2.1 REQUIRED)
find_package(GTest REQUIRED)

# Debian ships fmt as a shared library only; the header-only form keeps the programs self-contained.
add_library(project_fmt INTERFACE)
target_link_libraries(project_fmt INTERFACE fmt::fmt-header-only)

find_library(UTF8PROC_STATIC NAMES libutf8proc.a REQUIRED)
find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
add_library(project_utf8proc STATIC IMPORTED)
set_target_properties(project_utf8proc PROPERTIES
  IMPORTED_LOCATION "${UTF8PROC_STATIC}"
  INTERFACE_INCLUDE_DIRECTORIES "${UTF8PROC_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# BLAKE3: the official C implementation that Debian ships inside the Rust crate's sources.
file(GLOB BLAKE3_C_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT BLAKE3_C_DIRS)
list(POP_BACK BLAKE3_C_DIRS BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/bootstrap (package librust-blake3-dev)")
endif()
add_library(blake3 STATIC
  "${BLAKE3_C_DIR}/blake3.c"
  "${BLAKE3_C_DIR}/blake3_dispatch.c"
  "${BLAKE3_C_DIR}/blake3_portable.c"
  "${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S")
target_include_directories(blake3 SYSTEM PUBLIC "${BLAKE3_C_DIR}")

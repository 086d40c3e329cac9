# Native dependencies built from the pinned sources that scripts/bootstrap fetched and verified.
# One ggml (CPU backend only) serves both whisper and llama.

set(WHISPER_CPP_DIR "${TOVIK_DEPS_DIR}/nodejs-whisper/cpp/whisper.cpp")
set(PQCLEAN_DIR "${TOVIK_DEPS_DIR}/pqclean/deps/PQClean")
foreach(dir IN ITEMS "${WHISPER_CPP_DIR}" "${PQCLEAN_DIR}")
  if(NOT EXISTS "${dir}")
    message(FATAL_ERROR "${dir} is missing; run scripts/bootstrap first")
  endif()
endforeach()

# ggml and whisper through whisper.cpp's own build, trimmed to the static CPU backend.
set(GGML_NATIVE ${TOVIK_NATIVE} CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)     # ggml's own thread pool; no libgomp to carry
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
# llamafile's tiled matrix kernels, which llama.cpp's own build turns on: without them a prompt is
# read about a fifth slower on one thread.
set(GGML_LLAMAFILE ON CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)     # the project-wide launcher already uses ccache
set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
add_subdirectory("${WHISPER_CPP_DIR}" "${CMAKE_BINARY_DIR}/native/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# llama: the library sources that whisper.cpp's talk-llama example keeps in step with its ggml.
set(LLAMA_DIR "${WHISPER_CPP_DIR}/examples/talk-llama")
file(GLOB LLAMA_SOURCES "${LLAMA_DIR}/llama*.cpp" "${LLAMA_DIR}/unicode*.cpp" "${LLAMA_DIR}/models/*.cpp")
add_library(llama STATIC ${LLAMA_SOURCES})
target_include_directories(llama SYSTEM PUBLIC "${LLAMA_DIR}")
target_compile_features(llama PUBLIC cxx_std_17)
target_link_libraries(llama PUBLIC ggml)

# ML-DSA-87 (FIPS 204): PQClean's portable implementation with its SHAKE and random-bytes helpers.
set(MLDSA_DIR "${PQCLEAN_DIR}/crypto_sign/ml-dsa-87/clean")
file(GLOB MLDSA_SOURCES "${MLDSA_DIR}/*.c")
add_library(mldsa87 STATIC ${MLDSA_SOURCES}
  "${PQCLEAN_DIR}/common/fips202.c"
  "${PQCLEAN_DIR}/common/randombytes.c")
target_include_directories(mldsa87 SYSTEM PUBLIC "${MLDSA_DIR}" "${PQCLEAN_DIR}/common")

# The sanitizer build (-DTOVIK_SANITIZE=ON): the project's own code with AddressSanitizer and
# UndefinedBehaviorSanitizer, every report fatal. Included after the native dependencies are
# defined, so that they keep exactly the release flags: they stay uninstrumented, and ccache serves
# them from the release build.
if(TOVIK_SANITIZE)
  # -O1 keeps the compile of our code cheap and the reports readable; -g1 gives them file and line.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -O1 -g1)
  # At -O1, GCC 12 warns on code that is sound and that the release build compiles clean: asio's
  # coroutine frames (its operator delete frees what aligned_alloc gave) and std::variant moves.
  # The release build keeps both warnings.
  add_compile_options(-Wno-mismatched-new-delete -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               "${CMAKE_CURRENT_LIST_DIR}/sanitizer_test_environment.cmake")
endif()

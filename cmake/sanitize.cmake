# The sanitizer build (-DTOVIK_SANITIZE=ON): the project's own code with AddressSanitizer and
# UndefinedBehaviorSanitizer, every report fatal. Included after the native dependencies are
# defined, so that they keep exactly the release flags: they stay uninstrumented, and ccache serves
# them from the release build.
if(TOVIK_SANITIZE)
  # -O0: the compile of our code costs about what the release compile does (-O1 costs 1.6 times
  # more), while the tests, whose time goes mostly to the uninstrumented dependencies and to the
  # programs they start, take somewhat longer. -g1 gives the reports file and line.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -O0 -g1)
  add_link_options(-fsanitize=address,undefined)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               "${CMAKE_CURRENT_LIST_DIR}/sanitizer_test_environment.cmake")
endif()

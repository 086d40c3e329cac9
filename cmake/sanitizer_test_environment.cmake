# Read by CTest before it starts the tests of the sanitizer build: every test, and every program a
# test starts, stops at its first report and shows where it came from.
set(ENV{ASAN_OPTIONS} "halt_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")

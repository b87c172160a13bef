# Start-up of the books without a window on large books, against the bare open of the same file; and the program
# as a process under Xvfb against a bare Qt window (startup_bare_window, not a benchmark of its own).
add_executable(startup_bare_window ${CMAKE_SOURCE_DIR}/bench/startup_bare_window.cpp)
target_link_libraries(startup_bare_window PRIVATE Qt6::Widgets)
add_executable(bench_startup ${CMAKE_SOURCE_DIR}/bench/startup.cpp)
target_link_libraries(bench_startup PRIVATE books_fixture)
target_compile_definitions(bench_startup PRIVATE VORLIX_BINARY="$<TARGET_FILE:vorlix>"
  BARE_WINDOW_BINARY="$<TARGET_FILE:startup_bare_window>")
add_dependencies(bench_startup vorlix startup_bare_window)
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchStartupQuick COMMAND bench_startup --quick)

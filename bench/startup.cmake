# Start-up of the books without a window on large books, against the bare open of the same file.
add_executable(bench_startup ${CMAKE_SOURCE_DIR}/bench/startup.cpp)
target_link_libraries(bench_startup PRIVATE books_fixture)
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchStartupQuick COMMAND bench_startup --quick)

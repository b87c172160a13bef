# The scan of a table without indexes on one thread against the same scan spread over the thread pool;
# `--quick` is the smoke run of `make test`.
add_executable(bench_scan ${CMAKE_SOURCE_DIR}/bench/scan.cpp)
target_link_libraries(bench_scan PRIVATE orvex)
set_target_properties(bench_scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchScanQuick COMMAND bench_scan --quick)

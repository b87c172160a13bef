# The chart of accounts' operations on a large books file, against SQLite with an equivalent schema in the
# same run; `--quick` is the smoke run of `make test`.
add_executable(bench_chart ${CMAKE_SOURCE_DIR}/bench/chart.cpp)
target_link_libraries(bench_chart PRIVATE books_fixture SQLite::SQLite3)
set_target_properties(bench_chart PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchChartQuick COMMAND bench_chart --quick)

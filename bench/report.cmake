# The print dialog's built-in page: a large table prepared and written to PDF, against a bare QPdfWriter
# loop drawing the same texts; `--quick` is the smoke run of `make test`.
add_executable(bench_report ${CMAKE_SOURCE_DIR}/bench/report_bench.cpp)
target_link_libraries(bench_report PRIVATE books)
set_target_properties(bench_report PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchReportQuick COMMAND bench_report --quick)
set_tests_properties(BenchReportQuick PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The voucher list's refill (query, rows, grid fill) against SQLite holding the same books, in one run;
# `--quick` is the smoke run of `make test`.
find_package(SQLite3 REQUIRED)
add_executable(bench_voucher_list ${CMAKE_SOURCE_DIR}/bench/voucher_list.cpp)
target_link_libraries(bench_voucher_list PRIVATE books_fixture books program_answers SQLite::SQLite3)
set_target_properties(bench_voucher_list PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchVoucherListQuick COMMAND bench_voucher_list --quick)
set_tests_properties(BenchVoucherListQuick PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

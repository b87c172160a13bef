# The demonstration-voucher generator against SQLite inserting the same rows, the quick sheet's opening
# balance over many vouchers and the save of a 1,000-row sheet; `--quick` is the smoke run of `make test`.
add_executable(bench_quick_entry ${CMAKE_SOURCE_DIR}/bench/quick_entry.cpp)
target_link_libraries(bench_quick_entry PRIVATE books_fixture books SQLite::SQLite3)
set_target_properties(bench_quick_entry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchQuickEntryQuick COMMAND bench_quick_entry --quick)

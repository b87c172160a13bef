# Saving a voucher through the save service against inserting the same records through cursors, on books of
# 1,000 and of 100,000 vouchers; `--quick` is the smoke run of `make test`.
add_executable(bench_voucher_save ${CMAKE_SOURCE_DIR}/bench/voucher_save.cpp)
target_link_libraries(bench_voucher_save PRIVATE books_fixture books)
set_target_properties(bench_voucher_save PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchVoucherSaveQuick COMMAND bench_voucher_save --quick)

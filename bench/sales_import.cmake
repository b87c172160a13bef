# The sales import over loopback against saving and committing the same vouchers without network;
# `--quick` is the smoke run of `make test`.
find_package(GTest REQUIRED)
add_executable(bench_sales_import ${CMAKE_SOURCE_DIR}/bench/sales_import.cpp
  ${CMAKE_SOURCE_DIR}/tests/exchange/support/fake_pos.cpp)
target_include_directories(bench_sales_import PRIVATE ${CMAKE_SOURCE_DIR}/tests/exchange ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_sales_import PRIVATE ORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(bench_sales_import PRIVATE books_fixture books GTest::gtest)
set_target_properties(bench_sales_import PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchSalesImportQuick COMMAND bench_sales_import --quick)

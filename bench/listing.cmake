# The general-ledger listing form's query on large books: its time, the window's paints and the process's
# memory during it and after the form closes; `--quick` is the smoke run of `make test`.
add_executable(bench_listing ${CMAKE_SOURCE_DIR}/bench/listing.cpp)
target_link_libraries(bench_listing PRIVATE books_fixture books Qt6::Test)
set_target_properties(bench_listing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchListingQuick COMMAND bench_listing --quick)
set_tests_properties(BenchListingQuick PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The program as its user meets it (start-up, the function-key forms, the reports of the last year, a voucher
# save) on large books, the reports against SQLite in the same run; `--quick` is the smoke run of `make test`.
add_executable(bench_program ${CMAKE_SOURCE_DIR}/bench/program.cpp)
target_link_libraries(bench_program PRIVATE books_fixture books sqlite_books program_answers Qt6::Test)
set_target_properties(bench_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchProgramQuick COMMAND bench_program --quick)
set_tests_properties(BenchProgramQuick PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

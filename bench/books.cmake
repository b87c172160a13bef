# The books scenario (voucher list, ledgers, statements, a month by the date's method fields) on the engine with
# the program's record types and on SQLite, in one run; `--quick` is the smoke run of `make test`.
find_package(SQLite3 REQUIRED)
add_executable(bench_books ${CMAKE_SOURCE_DIR}/bench/books.cpp)
target_link_libraries(bench_books PRIVATE books_fixture books sqlite_books program_answers)
set_target_properties(bench_books PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchBooksQuick COMMAND bench_books --quick)

# The engine against SQLite and LMDB in one run: durable commits, bulk insert, indexed lookups, range scans and
# open time after a crash, and the open of the program's books after a kill against SQLite; `--quick` is the smoke
# run of `make test`.
find_package(SQLite3 REQUIRED)
find_library(ORVEX_LMDB_LIBRARY lmdb REQUIRED)
add_executable(bench_engine ${CMAKE_SOURCE_DIR}/bench/engine.cpp)
target_link_libraries(bench_engine PRIVATE orvex books_fixture sqlite_books SQLite::SQLite3 ${ORVEX_LMDB_LIBRARY})
set_target_properties(bench_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchEngineQuick COMMAND bench_engine --quick)

# Durable single-object commits per second against SQLite (synchronous=FULL, rollback journal and WAL) and
# against the floor of two fdatasync of a page, in one run; `--quick` is the smoke run of `make test`.
find_package(SQLite3 REQUIRED)
add_executable(bench_commit ${CMAKE_SOURCE_DIR}/bench/commit.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/support/object_workload.cpp)
target_include_directories(bench_commit PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(bench_commit PRIVATE orvex SQLite::SQLite3)
set_target_properties(bench_commit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchCommitQuick COMMAND bench_commit --quick)

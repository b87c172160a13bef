# bench_archive: the backup archiver's throughput and peak memory against gzip -1 and gunzip.
add_executable(bench_archive ${CMAKE_SOURCE_DIR}/bench/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE books)
set_target_properties(bench_archive PROPERTIES AUTOMOC OFF)
add_test(NAME bench.archive_quick COMMAND bench_archive --quick)

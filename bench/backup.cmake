# bench_backup: the manual backup and the restore through the backup service on generated books, against
# gzip -1 and gunzip of the same file.
add_executable(bench_backup ${CMAKE_SOURCE_DIR}/bench/backup_bench.cpp)
target_link_libraries(bench_backup PRIVATE books_fixture)
set_target_properties(bench_backup PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME bench.backup_quick COMMAND bench_backup --quick)

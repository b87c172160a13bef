# The query roads through cursors against SQLite: indexed and unindexed tables of a real database file, random
# conditions with ORDER BY and LIMIT, the same records as SQLite's in the same order (a program of its own, so
# that only it links SQLite).
find_package(SQLite3 REQUIRED)
add_executable(cursor_differential_tests ${CMAKE_SOURCE_DIR}/tests/engine/sqlite_peer/cursor_differential.cpp ${CMAKE_SOURCE_DIR}/tests/common/runtime_folder.cpp)
target_include_directories(cursor_differential_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(cursor_differential_tests PRIVATE orvex SQLite::SQLite3 GTest::gtest GTest::gtest_main)
gtest_discover_tests(cursor_differential_tests PROPERTIES TIMEOUT 600 DISCOVERY_TIMEOUT 60)

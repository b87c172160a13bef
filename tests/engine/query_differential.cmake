# The query compiler and evaluator against SQLite: random conditions over random records must select the same
# records in both (a program of its own, so that only it links SQLite).
find_package(SQLite3 REQUIRED)
add_executable(query_differential_tests
  ${CMAKE_SOURCE_DIR}/tests/engine/sqlite_peer/query_differential.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/support/query_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/common/runtime_folder.cpp)
target_include_directories(query_differential_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(query_differential_tests PRIVATE orvex SQLite::SQLite3 GTest::gtest GTest::gtest_main)
gtest_discover_tests(query_differential_tests PROPERTIES TIMEOUT 600 DISCOVERY_TIMEOUT 60)

# The books in SQLite: schema and loader shared by the benchmarks that compare the engine with SQLite.
find_package(SQLite3 REQUIRED)
add_library(sqlite_books STATIC ${CMAKE_SOURCE_DIR}/bench/sqlite_books.cpp)
target_include_directories(sqlite_books PUBLIC ${CMAKE_SOURCE_DIR}/bench)
target_link_libraries(sqlite_books PUBLIC books_fixture SQLite::SQLite3)

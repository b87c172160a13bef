# What the program answers (the long lists, the P&L comparison) and the same answers from SQLite, as figures.
add_library(program_answers STATIC ${CMAKE_SOURCE_DIR}/bench/program_answers.cpp)
target_link_libraries(program_answers PUBLIC sqlite_books books)

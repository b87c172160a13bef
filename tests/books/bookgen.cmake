# The generator end to end: bookgen writes books that pass both file checkers and the books' own checks, the
# same seed gives the same dump, and refused calls write nothing.
add_executable(books_check ${CMAKE_SOURCE_DIR}/tests/books/helpers/books_check.cpp)
target_link_libraries(books_check PRIVATE books_fixture)
set_target_properties(books_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME bookgen_thousand_vouchers
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/books/tools/bookgen_check.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
          --vouchers 1000 --closings 3)
set_tests_properties(bookgen_thousand_vouchers PROPERTIES TIMEOUT 600)

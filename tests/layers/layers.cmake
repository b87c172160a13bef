# The program's folders include only headers of their own layer or of lower ones (the order is in
# program_layers.py). The second test makes sure the check finds an upward include, and only that one.
add_test(NAME program_layers_include_downward
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/program_layers.py ${CMAKE_SOURCE_DIR})
add_test(NAME program_layers_check_finds_an_upward_include
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/program_layers.py ${CMAKE_SOURCE_DIR}/tests/layers/fixture)
set_tests_properties(program_layers_check_finds_an_upward_include PROPERTIES
  PASS_REGULAR_EXPRESSION "^kit/form_base.cpp:3: includes books/book_record.h, a header of a higher layer than kit/\n1 include\\(s\\) against")

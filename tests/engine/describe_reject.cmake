# A record type's description is checked at compile time: members and method results of unsupported types
# must be compile errors with the describers' own diagnostics, and the same command must accept a valid type.
set(_describe_check ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/engine)
add_test(NAME describe_rejects_unsupported_member
  COMMAND ${_describe_check} ${CMAKE_SOURCE_DIR}/tests/engine/compile_fail/unsupported_member.cc)
set_tests_properties(describe_rejects_unsupported_member PROPERTIES
  PASS_REGULAR_EXPRESSION "this member type cannot be stored in a record")
add_test(NAME describe_rejects_unsupported_method
  COMMAND ${_describe_check} ${CMAKE_SOURCE_DIR}/tests/engine/compile_fail/unsupported_method.cc)
set_tests_properties(describe_rejects_unsupported_method PROPERTIES
  PASS_REGULAR_EXPRESSION "a method field must return bool, an integer, a real, a text or a reference")
add_test(NAME describe_accepts_supported_member
  COMMAND ${_describe_check} ${CMAKE_SOURCE_DIR}/tests/engine/compile_fail/supported_member.cc)

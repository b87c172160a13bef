# Query variables are read by address at every run: binding a temporary must be a compile error, while binding
# variables compiles with the same command.
set(_bind_check ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/engine)
set(_bind_source ${CMAKE_SOURCE_DIR}/tests/engine/compile_fail/query_binding.cc)
add_test(NAME query_binding_accepts_variables COMMAND ${_bind_check} -DBIND_CASE=0 ${_bind_source})
foreach(_case 1 2 3 4 5 6 7 8)
  add_test(NAME query_binding_rejects_temporary_${_case} COMMAND ${_bind_check} -DBIND_CASE=${_case} ${_bind_source})
  set_tests_properties(query_binding_rejects_temporary_${_case} PROPERTIES
    PASS_REGULAR_EXPRESSION "use of deleted function")
endforeach()

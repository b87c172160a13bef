# Date pieces bind their stamps by address: building one on a temporary date must be a compile error, while the
# same calls on living dates compile with the same command.
set(_date_check ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/kit -I${CMAKE_SOURCE_DIR}/engine
  -I${CMAKE_SOURCE_DIR}/platform)
set(_date_source ${CMAKE_SOURCE_DIR}/tests/kit/compile_fail/date_fragments.cc)
add_test(NAME date_fragments_accept_living_dates COMMAND ${_date_check} -DFRAGMENT_CASE=0 ${_date_source})
foreach(_case 1 2 3 4 5 6)
  add_test(NAME date_fragments_reject_temporary_${_case} COMMAND ${_date_check} -DFRAGMENT_CASE=${_case} ${_date_source})
  set_tests_properties(date_fragments_reject_temporary_${_case} PROPERTIES
    PASS_REGULAR_EXPRESSION "use of deleted function")
endforeach()

# Several writer processes on one books file, some killed while they write: long in `make torture`, short here.
add_executable(torture_writers ${CMAKE_CURRENT_SOURCE_DIR}/books/torture_writers.cpp)
target_link_libraries(torture_writers PRIVATE books_fixture)
target_compile_definitions(torture_writers PRIVATE
  ORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
set_target_properties(torture_writers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET orvex_integrity)
  add_dependencies(torture_writers orvex_integrity)
endif()
add_test(NAME TortureWritersQuick COMMAND torture_writers --quick)
set_tests_properties(TortureWritersQuick PROPERTIES TIMEOUT 300)

# The query compiler (and the evaluator on what compiles) under libFuzzer with ASan and UBSan.
add_executable(fuzz_query_compiler ${CMAKE_SOURCE_DIR}/fuzz/query_compiler_fuzz.cpp)
target_include_directories(fuzz_query_compiler PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(fuzz_query_compiler PRIVATE orvex)
orvex_fuzz_main(fuzz_query_compiler)
set_target_properties(fuzz_query_compiler PROPERTIES AUTOMOC OFF)

# The short version of the fuzz_query_compiler run: its entry point replayed on the seeds and on random and
# mutated inputs for two seconds (the long run is `make fuzz`).
add_executable(query_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/query_compiler_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_include_directories(query_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(query_fuzz_replay PRIVATE orvex)
add_test(NAME query_fuzz_quick
  COMMAND query_fuzz_replay --seconds=2 ${CMAKE_SOURCE_DIR}/fuzz/corpus/fuzz_query_compiler)

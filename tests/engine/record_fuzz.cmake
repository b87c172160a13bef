# The short version of the fuzz_record run: its entry point replayed on the seeds and random inputs for two
# seconds (the long run is `make fuzz`).
add_executable(record_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/record_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(record_fuzz_replay PRIVATE orvex)
add_test(NAME record_fuzz_quick
  COMMAND record_fuzz_replay --seconds=2 ${CMAKE_SOURCE_DIR}/fuzz/corpus/fuzz_record)

# The fuzz targets as `make fuzz` builds them, from the same source and library lists (fuzz/*.cmake), so
# that a source or library a target comes to need cannot go unseen until someone runs `make fuzz`. The test
# configures a tree of its own (build/fuzz-replay) with clang, neither instrumented nor optimised, builds
# every fuzz target with the replay main (fuzz/replay_main.cpp) and runs each over its seeds once. It builds
# on two jobs, and ccache keeps a rebuild cheap.
add_test(NAME fuzz_targets_build_and_replay_their_seeds
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_build.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/fuzz-replay 2)
set_tests_properties(fuzz_targets_build_and_replay_their_seeds PROPERTIES
  PROCESSORS 2 TIMEOUT 1800 COST 10000)

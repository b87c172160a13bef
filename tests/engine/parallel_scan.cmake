# The parallel scan's thread tests, for the ThreadSanitizer run (`make tsan`).
if(TARGET engine_tests)
  add_test(NAME EngineParallelScanTsan COMMAND engine_tests --gtest_filter=ParallelScan*)
  set_tests_properties(EngineParallelScanTsan PROPERTIES LABELS tsan)
endif()

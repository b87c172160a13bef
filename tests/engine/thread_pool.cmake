# The worker pool's thread tests, for the ThreadSanitizer run (`make tsan`).
if(TARGET engine_tests)
  add_test(NAME EngineThreadPoolTsan COMMAND engine_tests --gtest_filter=ThreadPoolTest.*)
  set_tests_properties(EngineThreadPoolTsan PROPERTIES LABELS tsan)
endif()
if(TARGET engine_tests)
  add_test(NAME EngineDelayedCommitTsan COMMAND engine_tests --gtest_filter=DelayedCommitTest.*)
  set_tests_properties(EngineDelayedCommitTsan PROPERTIES LABELS tsan)
endif()

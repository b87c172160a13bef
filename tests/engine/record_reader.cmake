# The record reader used by helper threads of a lock holder, for the ThreadSanitizer run (`make tsan`).
if(TARGET engine_tests)
  add_test(NAME EngineRecordReaderTsan COMMAND engine_tests --gtest_filter=RecordReaderTest.Helpers*)
  set_tests_properties(EngineRecordReaderTsan PROPERTIES LABELS tsan)
endif()

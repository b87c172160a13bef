# The lock peer: a second and third process for the multi-process tests of the engine.
add_executable(orvex_lockpeer ${CMAKE_SOURCE_DIR}/tests/engine/lockpeer.cpp)
target_link_libraries(orvex_lockpeer PRIVATE orvex)
set_target_properties(orvex_lockpeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET engine_tests)
  add_dependencies(engine_tests orvex_lockpeer)
endif()

# Damaged copies of a database file opened one after another: long in `make torture`, short here.
add_executable(torture_damaged_open ${CMAKE_SOURCE_DIR}/tests/engine/torture_damaged_open.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/support/damaged_copies.cpp)
target_include_directories(torture_damaged_open PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(torture_damaged_open PRIVATE orvex)
set_target_properties(torture_damaged_open PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME TortureDamagedOpenQuick COMMAND torture_damaged_open --quick)

# The thread tests of the primitives and of the database lock, for the ThreadSanitizer run (`make tsan`),
# which builds only orvex_tsan_tests: every program that a test labelled tsan runs must be one of its
# dependencies.
add_custom_target(orvex_tsan_tests)
if(TARGET engine_tests)
  add_dependencies(orvex_tsan_tests engine_tests)
  add_test(NAME EngineThreadsTsan
    COMMAND engine_tests --gtest_filter=SyncTest.*:OpenTest.ThreadsOfOneProcessShareTheLock:DatabaseThreadsTest.*)
  set_tests_properties(EngineThreadsTsan PROPERTIES LABELS tsan)
  # Take-overs of a dead peer's lock while threads of the survivor work, and take-overs that fail (a full
  # disk, a file that cannot be mapped) followed by the next try.
  set(_takeover TakeOverTest.ATransactionOfAnother*:TakeOverTest.AReaderAndAWriter*)
  string(APPEND _takeover :TakeOverTest.ATakeOverOnAFullDisk*:TakeOverTest.ATakeOverThatFails*)
  string(APPEND _takeover :TakeOverTest.ATakeOverThatCannotMap*)
  add_test(NAME EngineTakeOverTsan COMMAND engine_tests --gtest_filter=${_takeover})
  set_tests_properties(EngineTakeOverTsan PROPERTIES LABELS tsan)
endif()

# Damaged copies searched through every index and compared with a full scan, each in a child process.
add_executable(torture_damaged_search ${CMAKE_SOURCE_DIR}/tests/engine/torture_damaged_search.cpp)
target_link_libraries(torture_damaged_search PRIVATE orvex)
set_target_properties(torture_damaged_search PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME TortureDamagedSearchQuick COMMAND torture_damaged_search --quick)

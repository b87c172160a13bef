# Writers of two processes, one of them with two threads, on one database while one of them is killed again
# and again: long in `make torture`, short here, and longer in the ThreadSanitizer run (`make tsan`), where a
# race that a worker process reports fails it.
if(TARGET orvex_crash_points)
  add_executable(torture_takeover ${CMAKE_SOURCE_DIR}/tests/engine/torture_takeover.cpp
    ${CMAKE_SOURCE_DIR}/tests/engine/support/child_process.cpp)
  target_include_directories(torture_takeover PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
  target_link_libraries(torture_takeover PRIVATE orvex_crash_points)
  set_target_properties(torture_takeover PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ORVEX_TSAN)
    add_test(NAME TortureTakeOverTsan COMMAND torture_takeover 12)
    set_tests_properties(TortureTakeOverTsan PROPERTIES LABELS tsan TIMEOUT 900)
  else()
    add_test(NAME TortureTakeOverQuick COMMAND torture_takeover --quick)
    set_tests_properties(TortureTakeOverQuick PROPERTIES TIMEOUT 300)
  endif()
  add_dependencies(orvex_tsan_tests torture_takeover)
endif()

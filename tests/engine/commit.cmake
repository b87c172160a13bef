# Commit and rollback: the crash torture program (long in `make torture`, short here), the integrity tool,
# and the helper whose flushes the strace test counts.
set(_orvex_commit_support ${CMAKE_SOURCE_DIR}/tests/engine/support/object_workload.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/support/child_process.cpp)
add_executable(torture_commit ${CMAKE_SOURCE_DIR}/tests/engine/torture_commit.cpp ${_orvex_commit_support})
target_include_directories(torture_commit PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_compile_definitions(torture_commit PRIVATE ORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(torture_commit PRIVATE orvex_crash_points)
set_target_properties(torture_commit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME TortureCommitQuick COMMAND torture_commit --quick)
set_tests_properties(TortureCommitQuick PROPERTIES TIMEOUT 300)

add_executable(orvex_integrity ${CMAKE_SOURCE_DIR}/tests/engine/helpers/integrity.cpp)
target_link_libraries(orvex_integrity PRIVATE orvex)
set_target_properties(orvex_integrity PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_executable(orvex_commit_flushes ${CMAKE_SOURCE_DIR}/tests/engine/helpers/commit_flushes.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/support/object_workload.cpp)
target_include_directories(orvex_commit_flushes PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_link_libraries(orvex_commit_flushes PRIVATE orvex)
set_target_properties(orvex_commit_flushes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET engine_tests)
  add_dependencies(engine_tests torture_commit orvex_commit_flushes orvex_integrity)
endif()

# The library the program links holds no crash point: nothing in it reads the variable that arms one.
add_test(NAME ShippedEngineHasNoCrashPoints
  COMMAND sh -c "! grep -q ORVEX_CRASH_AT \"$0\"" $<TARGET_FILE:orvex>)

# The lock peer: a second and third process for the multi-process tests of the engine.
add_executable(orvex_lockpeer ${CMAKE_SOURCE_DIR}/tests/engine/lockpeer.cpp)
target_link_libraries(orvex_lockpeer PRIVATE orvex)
set_target_properties(orvex_lockpeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET engine_tests)
  add_dependencies(engine_tests orvex_lockpeer)
endif()

# The engine's Big5 conversion against Python's 'cp950' codec, over every double-byte code and BMP character.
add_executable(cp950_dump ${CMAKE_SOURCE_DIR}/tests/engine/tools/cp950_dump.cpp)
target_link_libraries(cp950_dump PRIVATE orvex)
add_test(NAME cp950_agrees_with_python
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/engine/tools/cp950_check.py $<TARGET_FILE:cp950_dump>)

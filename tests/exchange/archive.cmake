# The archiver's command-line driver and the interoperability check against the independent Python reader
# and writer in tools/obf_archive.py.
add_executable(archive_tool ${CMAKE_SOURCE_DIR}/tests/exchange/tool/archive_tool.cpp)
target_link_libraries(archive_tool PRIVATE books)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME exchange.archive_interop
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/exchange/archive_interop.py
          $<TARGET_FILE:archive_tool> ${CMAKE_SOURCE_DIR}/tools/obf_archive.py)
set_tests_properties(exchange.archive_interop PROPERTIES TIMEOUT 300)

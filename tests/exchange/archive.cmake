# The archiver's command-line driver and the interoperability check against the independent Python reader
# and writer in tools/obf_archive.py.
add_executable(archive_tool ${CMAKE_SOURCE_DIR}/tests/exchange/tool/archive_tool.cpp)
target_link_libraries(archive_tool PRIVATE books)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME exchange.archive_interop
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/exchange/archive_interop.py
          $<TARGET_FILE:archive_tool> ${CMAKE_SOURCE_DIR}/tools/obf_archive.py)
set_tests_properties(exchange.archive_interop PROPERTIES TIMEOUT 300)

# The backup service headless in a process of its own, for the kill runs of backups and restores.
add_executable(backup_driver ${CMAKE_SOURCE_DIR}/tests/exchange/tool/backup_driver.cpp)
target_link_libraries(backup_driver PRIVATE books)
set_target_properties(backup_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

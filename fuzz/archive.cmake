# fuzz_archive: restores arbitrary bytes as a backup archive. The archiver's sources are compiled in directly
# (they need zlib, Qt Core and the program's clock for the stamps), so the target does not pull in the rest
# of the program.
add_executable(fuzz_archive
  ${CMAKE_SOURCE_DIR}/fuzz/archive_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/exchange/backup_file.cpp
  ${CMAKE_SOURCE_DIR}/exchange/archive_stream.cpp
  ${CMAKE_SOURCE_DIR}/kit/datetime.cpp
  ${CMAKE_SOURCE_DIR}/platform/codepage.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_read.cpp)
target_include_directories(fuzz_archive PRIVATE ${CMAKE_SOURCE_DIR}/exchange ${CMAKE_SOURCE_DIR}/kit
  ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(fuzz_archive PRIVATE ZLIB::ZLIB Qt6::Core)
# The code page reads Big5 through the engine's conversion.
target_link_libraries(fuzz_archive PRIVATE orvex)
orvex_fuzz_main(fuzz_archive)
set_target_properties(fuzz_archive PROPERTIES AUTOMOC OFF)

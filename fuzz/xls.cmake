# fuzz_xls: the .xls reader over damaged workbooks (compound file, BIFF records, strings, code pages).
# Seeds: fuzz/corpus/fuzz_xls/ (copies of the test fixtures, a workbook of our writer, and one of it patched to
# hold a lone surrogate, which the round trip gives back as U+FFFD).
add_executable(fuzz_xls
  ${CMAKE_SOURCE_DIR}/fuzz/xls_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/platform/xlsfile.cpp
  ${CMAKE_SOURCE_DIR}/platform/compoundfile.cpp
  ${CMAKE_SOURCE_DIR}/platform/codepage.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_read.cpp)
target_include_directories(fuzz_xls PRIVATE ${CMAKE_SOURCE_DIR}/platform)
# The code page reads Big5 through the engine's conversion.
target_link_libraries(fuzz_xls PRIVATE orvex Qt6::Core)
orvex_fuzz_main(fuzz_xls)
# No Qt here: without moc the build makes no fuzz_xls_autogen folder beside the program.
set_target_properties(fuzz_xls PROPERTIES AUTOMOC OFF)

# fuzz_jpeg: the picture decoder over damaged and hostile JPEG files (markers, sizes, progressive scans,
# colour spaces). Seeds: fuzz/corpus/fuzz_jpeg/ (baseline, progressive, gray and CMYK files).
add_executable(fuzz_jpeg ${CMAKE_SOURCE_DIR}/fuzz/jpeg_fuzz.cpp ${CMAKE_SOURCE_DIR}/platform/jpeg_codec.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_read.cpp)
target_include_directories(fuzz_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(fuzz_jpeg PRIVATE Qt6::Gui JPEG::JPEG)
orvex_fuzz_main(fuzz_jpeg)
set_target_properties(fuzz_jpeg PROPERTIES AUTOMOC OFF)

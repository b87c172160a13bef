# Damaged stored records and table records (unpack, conversion, schema matching).
add_executable(fuzz_record ${CMAKE_SOURCE_DIR}/fuzz/record_fuzz.cpp)
target_link_libraries(fuzz_record PRIVATE orvex)
orvex_fuzz_main(fuzz_record)

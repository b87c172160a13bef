# A second process that commits vouchers while the backup tests take an archive of the same books.
add_executable(voucher_writer ${CMAKE_CURRENT_SOURCE_DIR}/exchange/tool/voucher_writer.cpp)
target_link_libraries(voucher_writer PRIVATE books)
set_target_properties(voucher_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(exchange_tests voucher_writer)

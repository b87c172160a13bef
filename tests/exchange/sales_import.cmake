# The sales import's kill driver: the import headless in a process of its own, on the crash-point engine (its
# write path compiled in, so it takes the place of the shipped library's).
add_executable(sales_import_driver ${CMAKE_CURRENT_SOURCE_DIR}/exchange/tool/sales_import_driver.cpp
  ${CMAKE_SOURCE_DIR}/engine/storage/commit.cpp ${CMAKE_SOURCE_DIR}/engine/storage/space.cpp
  ${CMAKE_SOURCE_DIR}/engine/storage/crash_point.cpp)
target_compile_definitions(sales_import_driver PRIVATE ORVEX_CRASH_POINTS=1)
target_link_libraries(sales_import_driver PRIVATE books)
set_target_properties(sales_import_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(exchange_tests sales_import_driver)
target_compile_definitions(exchange_tests PRIVATE SALES_IMPORT_DRIVER="$<TARGET_FILE:sales_import_driver>")

# The sales import's kill driver: the import headless in a process of its own, on the crash-point engine (its
# write path compiled in, so it takes the place of the shipped library's).
add_executable(sales_import_driver ${CMAKE_CURRENT_SOURCE_DIR}/exchange/tool/sales_import_driver.cpp
  ${CMAKE_SOURCE_DIR}/engine/storage/commit.cpp ${CMAKE_SOURCE_DIR}/engine/storage/space.cpp
  ${CMAKE_SOURCE_DIR}/engine/storage/crash_point.cpp)
target_compile_definitions(sales_import_driver PRIVATE ORVEX_CRASH_POINTS=1)
target_link_libraries(sales_import_driver PRIVATE books books_fixture)
set_target_properties(sales_import_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(exchange_tests sales_import_driver)
target_compile_definitions(exchange_tests PRIVATE SALES_IMPORT_DRIVER="$<TARGET_FILE:sales_import_driver>")

# The kill runs (kill_runs.py) in their short form: 200 sales and 10 kills, a restore and a backup killed, the
# real program started after them. `make torture` runs the long form (2,000 sales, 25 kills).
if(TARGET vorlix)
  add_test(NAME exchange.kill_runs
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/exchange/kill_runs.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(exchange.kill_runs PROPERTIES TIMEOUT 900)
endif()

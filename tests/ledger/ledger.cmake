# The chart tests drive forms offscreen with QTest, share the kit tests' form helpers, and start a second
# process that reads a books file as a new run of the program would.
target_link_libraries(ledger_tests PRIVATE Qt6::Test)
target_sources(ledger_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp)
target_include_directories(ledger_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kit)

add_executable(ledger_chart_dump ${CMAKE_CURRENT_SOURCE_DIR}/ledger/tools/chart_dump_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ledger/support/chart_books.cpp)
target_include_directories(ledger_chart_dump PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ledger/support
  ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ledger_chart_dump PRIVATE books_fixture GTest::gtest)
target_compile_definitions(ledger_tests PRIVATE LEDGER_CHART_DUMP="$<TARGET_FILE:ledger_chart_dump>")
add_dependencies(ledger_tests ledger_chart_dump)

# The voucher-number tests change the books from another process while they keep the file open.
add_executable(ledger_voucher_peer ${CMAKE_CURRENT_SOURCE_DIR}/ledger/tools/voucher_peer_main.cpp)
target_link_libraries(ledger_voucher_peer PRIVATE books)
target_compile_definitions(ledger_tests PRIVATE LEDGER_VOUCHER_PEER="$<TARGET_FILE:ledger_voucher_peer>")
add_dependencies(ledger_tests ledger_voucher_peer)

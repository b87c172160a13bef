# The SANE scanner against the library's test backend: a program of its own, because SANE reads its
# configuration once per process and the program's main points it at a folder with only that backend.
add_executable(sane_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/sane/sane_scanner_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/support/platform_test_support.cpp)
target_include_directories(sane_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(sane_tests PRIVATE platform GTest::gtest)
# The test's own pthread_setcanceltype, which keeps the backend's reader thread safe to cancel, is seen by the
# backend only when the program exports it.
target_link_options(sane_tests PRIVATE "LINKER:--export-dynamic-symbol=pthread_setcanceltype")
target_compile_definitions(sane_tests PRIVATE
  ORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
# One CTest for the whole program: each test process would otherwise be a separate first sane_init, which
# works too, but the program is one unit with one configuration folder.
add_test(NAME SaneScanner COMMAND sane_tests)
set_tests_properties(SaneScanner PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/platform/sane/lsan.supp"
  TIMEOUT 600)

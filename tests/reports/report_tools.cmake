# The report tests drive the reports' forms and their print dialog offscreen.
target_link_libraries(reports_tests PRIVATE Qt6::Test)
target_sources(reports_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp)
target_include_directories(reports_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kit/support)

# The print tests drive the print dialog offscreen; report_render is their command-line window onto the
# report layer (tables to PDF or to a text dump of the prepared pages).
target_link_libraries(print_tests PRIVATE Qt6::Test)
target_sources(print_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp)
target_include_directories(print_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kit/support)
add_executable(report_render ${CMAKE_SOURCE_DIR}/tools/report_render.cpp)
target_link_libraries(report_render PRIVATE books)
add_dependencies(print_tests report_render)
target_compile_definitions(print_tests PRIVATE REPORT_RENDER="$<TARGET_FILE:report_render>")

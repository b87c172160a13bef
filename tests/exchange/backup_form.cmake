# The backup form is driven offscreen with QTest under one shared QApplication and rendered to a picture.
target_sources(exchange_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp)
target_include_directories(exchange_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kit)
target_link_libraries(exchange_tests PRIVATE Qt6::Test)

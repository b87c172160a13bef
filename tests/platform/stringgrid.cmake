# The grid tests drive widgets with QTest's key and mouse events, under the one shared QApplication.
target_link_libraries(platform_tests PRIVATE Qt6::Test)
target_sources(platform_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp)

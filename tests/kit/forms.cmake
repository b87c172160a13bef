# The form tests drive dialogs with QTest's key and mouse events, under the one shared QApplication.
target_link_libraries(kit_tests PRIVATE Qt6::Test)
target_sources(kit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp)

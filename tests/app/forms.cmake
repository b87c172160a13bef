# The form tests drive dialogs with QTest's key and mouse events.
target_link_libraries(app_tests PRIVATE Qt6::Test)

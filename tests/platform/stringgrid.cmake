# The grid tests drive widgets with QTest's key and mouse events.
target_link_libraries(platform_tests PRIVATE Qt6::Test)

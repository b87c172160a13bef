# The start-up tests drive its dialogs offscreen with QTest under the one shared QApplication, with the kit
# tests' form helpers, and run a second process on the books (the engine's lock peer).
target_link_libraries(books_tests PRIVATE Qt6::Test)
target_sources(books_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp)
if(TARGET orvex_lockpeer)
  add_dependencies(books_tests orvex_lockpeer)
endif()

# The start-up tests run a second process on the books (the engine's lock peer).
if(TARGET orvex_lockpeer)
  add_dependencies(app_tests orvex_lockpeer)
endif()

# The start-up tests run a second process on the books (the engine's lock peer).
if(TARGET orvex_lockpeer)
  add_dependencies(app_tests orvex_lockpeer)
endif()

# The real binary, started and stopped as a user would.
# The system's python, which has the Debian package xlrd.
if(TARGET vorlix)
  find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT SYSTEM_PYTHON3)
    set(SYSTEM_PYTHON3 python3)
  endif()
  add_test(NAME program_run
    COMMAND ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/app/program_run.py $<TARGET_FILE:vorlix> ${CMAKE_SOURCE_DIR})
  set_tests_properties(program_run PROPERTIES TIMEOUT 180)
endif()

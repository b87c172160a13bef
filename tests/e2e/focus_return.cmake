# The keyboard back on the window that opened a dialog once it closes: the real program under Xvfb, without a
# window manager and with openbox. Part of `make test` (label e2e); each run takes some seconds.
if(TARGET vorlix)
  find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT SYSTEM_PYTHON3)
    set(SYSTEM_PYTHON3 python3)
  endif()
  set(_focus ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/focus_return.py --binary $<TARGET_FILE:vorlix>)
  set(_xvfb xvfb-run -a -s "-screen 0 1280x1024x24")
  add_test(NAME e2e_focus_return COMMAND ${_xvfb} ${_focus} --out ${CMAKE_BINARY_DIR}/test-output/e2e-focus)
  add_test(NAME e2e_focus_return_openbox COMMAND ${_xvfb} ${_focus} --window-manager openbox
           --out ${CMAKE_BINARY_DIR}/test-output/e2e-focus-openbox)
  set_tests_properties(e2e_focus_return e2e_focus_return_openbox PROPERTIES
    LABELS e2e TIMEOUT 240 RESOURCE_LOCK x_server)
endif()

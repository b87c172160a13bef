# The real program under Xvfb, without a window manager and with openbox, driven from outside: the keyboard
# back on the window that opened a dialog once it closes (focus_return.py), and whole dates and amounts typed
# as a bookkeeper types them (typed_entry.py). Part of `make test` (label e2e); each run takes some seconds.
if(TARGET vorlix)
  find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT SYSTEM_PYTHON3)
    set(SYSTEM_PYTHON3 python3)
  endif()
  set(_xvfb xvfb-run -a -s "-screen 0 1280x1024x24")
  set(_scripts focus_return typed_entry)
  set(_outs e2e-focus e2e-typed)
  foreach(_script _out IN ZIP_LISTS _scripts _outs)
    set(_run ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${_script}.py --binary $<TARGET_FILE:vorlix>)
    add_test(NAME e2e_${_script} COMMAND ${_xvfb} ${_run} --out ${CMAKE_BINARY_DIR}/test-output/${_out})
    add_test(NAME e2e_${_script}_openbox COMMAND ${_xvfb} ${_run} --window-manager openbox
             --out ${CMAKE_BINARY_DIR}/test-output/${_out}-openbox)
    set_tests_properties(e2e_${_script} e2e_${_script}_openbox PROPERTIES
      LABELS e2e TIMEOUT 240 RESOURCE_LOCK x_server)
  endforeach()
endif()

# The bookkeeper's year: the real program under Xvfb, driven through its windows. The whole year takes more
# than three minutes on two cores, so the tests of label e2e (part of `make test`) run its short path (the
# first start, the vouchers, the reports and the close) and `make e2e` runs the whole year (label e2e_whole).
# Two deliberately broken runs must fail at the step they break: one expected figure made wrong, one key step
# left out. They run alone, after the rest (a loaded machine delays the windows past what a user would wait
# for), and share one lock so that no two X servers are started at the same moment.
if(TARGET vorlix)
  find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT SYSTEM_PYTHON3)
    set(SYSTEM_PYTHON3 python3)
  endif()
  set(_year ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/year.py --binary $<TARGET_FILE:vorlix>
      --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR})
  set(_xvfb xvfb-run -a -s "-screen 0 1280x1024x24")
  add_test(NAME e2e_year COMMAND ${_xvfb} ${_year} --short --out ${CMAKE_BINARY_DIR}/test-output/e2e-short)
  add_test(NAME e2e_whole_year COMMAND ${_xvfb} ${_year} --out ${CMAKE_BINARY_DIR}/test-output/e2e)
  add_test(NAME e2e_broken_figure COMMAND ${_xvfb} ${_year} --out ${CMAKE_BINARY_DIR}/test-output/e2e-broken-figure
           --wrong-figure "next voucher number" --expect-failure-at 1-first-start)
  add_test(NAME e2e_broken_step COMMAND ${_xvfb} ${_year} --out ${CMAKE_BINARY_DIR}/test-output/e2e-broken-step
           --skip-step 2a-set-login-password --expect-failure-at 2b-login-refuses-wrong-password)
  # Beside other builds (load average 15-30 on eight cores) the short year took 280-480 s and the whole year
  # about 600 s, so their bounds are generous; the broken runs end within seconds.
  set_tests_properties(e2e_year e2e_broken_figure e2e_broken_step PROPERTIES
    LABELS e2e TIMEOUT 240 RESOURCE_LOCK x_server RUN_SERIAL TRUE)
  set_tests_properties(e2e_year PROPERTIES TIMEOUT 600)
  set_tests_properties(e2e_whole_year PROPERTIES LABELS e2e_whole TIMEOUT 1500 RESOURCE_LOCK x_server RUN_SERIAL TRUE)
  if(ORVEX_SANITIZE)
    # Under X the program's Qt reaches the session bus, and Qt's bus thread is stopped at exit with a read
    # buffer of the bus library still held; LeakSanitizer would turn the clean exit the year checks into exit
    # code 1. Only leaks allocated inside the bus library are passed over; every other check stays on.
    set_tests_properties(e2e_year e2e_whole_year e2e_broken_figure e2e_broken_step PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
  endif()
endif()

# The shell's forms are driven offscreen with QTest under the one shared QApplication, with the kit tests'
# form helpers and the books tests' books folder.
target_link_libraries(shell_tests PRIVATE Qt6::Test)
target_sources(shell_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_support/qt_application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit/support/form_testing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/books/support/books_folder.cpp)

# The real binary, started and stopped as a user would.
# The system's python, which has the Debian package xlrd.
if(TARGET vorlix)
  find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT SYSTEM_PYTHON3)
    set(SYSTEM_PYTHON3 python3)
  endif()
  add_test(NAME program_run
    COMMAND ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/shell/program_run.py $<TARGET_FILE:vorlix> ${CMAKE_SOURCE_DIR})
  set_tests_properties(program_run PROPERTIES TIMEOUT 180)
  # Libraries of rarely used features are opened when first used, never loaded at every start; the wake-up
  # socket needs no network library.
  add_test(NAME program_start_loads_no_feature_library COMMAND readelf -d $<TARGET_FILE:vorlix>)
  set_tests_properties(program_start_loads_no_feature_library PROPERTIES
    PASS_REGULAR_EXPRESSION "NEEDED[^\n]*libQt6Core" FAIL_REGULAR_EXPRESSION "NEEDED[^\n]*(libcurl|libsane|libQt6Network)")
endif()

# The event loop's last guard, in a process of its own.
add_executable(escape_probe ${CMAKE_CURRENT_SOURCE_DIR}/shell/escape_probe.cpp)
target_link_libraries(escape_probe PRIVATE books)
set_target_properties(escape_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME program_escaped_exception COMMAND escape_probe)

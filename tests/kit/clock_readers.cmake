# The program reads the current time only through its clock: no other reader of the system clock in its
# folders. The second test makes sure the check finds one.
add_test(NAME clock_has_one_reader
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/kit/tools/clock_readers.py ${CMAKE_SOURCE_DIR})
add_test(NAME clock_reader_check_finds_a_reader
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/kit/tools/clock_readers.py
          ${CMAKE_SOURCE_DIR}/tests/kit/fixtures/clock_reader)
set_tests_properties(clock_reader_check_finds_a_reader PROPERTIES
  PASS_REGULAR_EXPRESSION "kit/stamp.cpp:4: .*currentDateTime")

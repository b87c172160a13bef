# New database files checked by the independent reader in tools/: a helper program makes them through the
# engine's open and close, a Python check reads them with tools/orvcheck.py and damages copies to see every problem caught.
add_executable(orvex_make_file ${CMAKE_SOURCE_DIR}/tests/engine/helpers/make_file.cpp)
target_link_libraries(orvex_make_file PRIVATE orvex)
add_test(NAME LayoutFileCheck
  COMMAND ${CMAKE_COMMAND} -E env ORVEX_MAKE_FILE=$<TARGET_FILE:orvex_make_file>
    ORVEX_CHECKER=${CMAKE_SOURCE_DIR}/tools/orvcheck.py
    python3 ${CMAKE_SOURCE_DIR}/tests/engine/layout_check.py)

# The voucher tests compare the books before and after a refused save in a new process (books_check --dump).
target_compile_definitions(ledger_tests PRIVATE BOOKS_CHECK="$<TARGET_FILE:books_check>")
add_dependencies(ledger_tests books_check)

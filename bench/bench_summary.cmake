# The summary of several runs of a benchmark that `BENCH_RUNS=N make bench` prints (scripts/bench_summary.py).
add_test(NAME bench_summary_of_runs COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/common/bench_summary_test.py)

# A large voucher picture read by our codec against Qt's own JPEG reader; `--quick` is the smoke run of
# `make test`.
add_executable(bench_jpeg ${CMAKE_SOURCE_DIR}/bench/jpeg_bench.cpp)
target_link_libraries(bench_jpeg PRIVATE platform)
set_target_properties(bench_jpeg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_test(NAME BenchJpegQuick COMMAND bench_jpeg --quick)
set_tests_properties(BenchJpegQuick PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

tm_add_bench(bench_overspan SOURCES ${CMAKE_CURRENT_LIST_DIR}/overspan.cpp LIBS tm_backup tm_orvath tm_test_support)

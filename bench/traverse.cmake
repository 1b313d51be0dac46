tm_add_bench(bench_traverse SOURCES ${CMAKE_CURRENT_LIST_DIR}/traverse.cpp LIBS tm_framework tm_orvath tm_test_support)

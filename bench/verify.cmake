tm_add_bench(bench_verify SOURCES ${CMAKE_CURRENT_LIST_DIR}/verify.cpp LIBS tm_verifydisc tm_orvath tm_test_support)

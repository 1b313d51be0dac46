tm_add_bench(bench_layout_tree SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/layout_tree.cpp LIBS tm_orvath tm_test_support)

tm_add_bench(bench_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/media.cpp LIBS tm_platform tm_test_support)

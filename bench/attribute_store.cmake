tm_add_bench(bench_attribute_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/attribute_store.cpp LIBS tm_runtime)

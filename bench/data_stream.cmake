tm_add_bench(bench_data_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_stream.cpp LIBS tm_writers tm_orvath tm_backup tm_platform)

tm_add_bench(bench_iso_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/iso_write.cpp LIBS tm_platform DEPENDS tallowmere Orvath30 Tm20)

tm_add_bench(bench_iso_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/iso_write.cpp DEPENDS tallowmere Orvath30 Tm20)

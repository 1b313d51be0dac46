tm_add_bench(bench_iso_million SOURCES ${CMAKE_CURRENT_LIST_DIR}/iso_million.cpp LIBS tm_platform DEPENDS tallowmere Orvath30 Tm20)

tm_add_bench(bench_backup_compare SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup_compare.cpp
  LIBS tm_backuplayout tm_datalayout tm_orvath tm_test_support DEPENDS tallowmere Orvath30 Tm20)

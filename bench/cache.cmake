tm_add_bench(bench_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
  LIBS tm_datalayout tm_audiolayout tm_orvath tm_test_support DEPENDS Orvath30 TmCodec30)

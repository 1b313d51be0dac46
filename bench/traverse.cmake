if(TARGET tm_layouts AND TARGET tm_engine_core)
  tm_add_bench(bench_traverse SOURCES ${CMAKE_CURRENT_LIST_DIR}/traverse.cpp LIBS tm_layouts tm_engine_core)
endif()

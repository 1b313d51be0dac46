tm_add_bench(project_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_reader.cpp LIBS tm_projectfile)

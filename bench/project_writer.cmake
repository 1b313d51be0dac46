tm_add_bench(project_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_writer.cpp LIBS tm_projectfile tm_orvath tm_test_support)

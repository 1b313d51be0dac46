tm_add_fuzz(project_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_reader_fuzz.cpp LIBS tm_projectfile)

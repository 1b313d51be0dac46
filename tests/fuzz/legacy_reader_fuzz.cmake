tm_add_fuzz(legacy_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_reader_fuzz.cpp LIBS tm_projectfile)
target_include_directories(legacy_reader_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)

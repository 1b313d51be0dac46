# Coverage for the fuzz targets of the readers (clang with -DTM_FUZZ=ON only).
if(TM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(tm_projectfile PRIVATE -fsanitize=fuzzer-no-link)
endif()

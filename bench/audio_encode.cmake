tm_add_bench(audio_encode SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_encode.cpp
  LIBS tm_audio tm_test_support PkgConfig::TM_SNDFILE ${TM_MP3LAME_LIBRARY}
  DEPENDS tallowmere Orvath30 Tm20 TmCodec30)
target_include_directories(audio_encode PRIVATE ${CMAKE_SOURCE_DIR}/tests)

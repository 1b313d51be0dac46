tm_add_bench(audio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio.cpp LIBS tm_audio tm_codec_objects)
target_include_directories(audio_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)

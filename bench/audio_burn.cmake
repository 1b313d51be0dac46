tm_add_bench(bench_audio_burn SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_burn.cpp
  LIBS tm_audio tm_runtime tm_platform PkgConfig::TM_SNDFILE
  DEPENDS tallowmere Orvath30 Tm20 Tmr20 TmCodec30)

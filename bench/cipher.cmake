find_package(OpenSSL REQUIRED)
tm_add_bench(bench_cipher SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cipher.cpp LIBS tm_backup OpenSSL::Crypto)

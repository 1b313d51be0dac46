# The AES-instruction kernel is the only unit built with those instruction-set flags (and
# always optimised fully, so its block lanes stay in registers); it runs
# only after a run-time check of the processor.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/Aes128CipherNi.cpp PROPERTIES COMPILE_OPTIONS "-maes;-msse4.1;-O3")
# The password store draws its pass phrase from libcrypto's random generator.
find_package(OpenSSL REQUIRED)
target_link_libraries(tm_backup PUBLIC OpenSSL::Crypto)
# The portable rounds, likewise.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/Aes128Cipher.cpp PROPERTIES COMPILE_OPTIONS "-O3")

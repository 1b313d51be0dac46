#pragma once
// Full-block kernels of Aes128Cipher: the processor's AES instructions (built in a unit of
// its own with the instruction-set flags) and the portable table code. Round keys are in
// state byte order; decryptKeys[r] holds InvMixColumns of round key r (1 to 9).
#include <cstddef>
#include <cstdint>

namespace aes128m {

using RoundKeys = uint8_t[11][16];

void EncryptBlocksNi(const RoundKeys& keys, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void DecryptBlocksNi(const RoundKeys& keys, const RoundKeys& decryptKeys, uint32_t rounds,
                     const uint8_t* in, uint8_t* out, size_t blocks);

void EncryptBlocksPortable(const RoundKeys& keys, uint32_t rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks);
void DecryptBlocksPortable(const RoundKeys& keys, const RoundKeys& decryptKeys, uint32_t rounds,
                           const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace aes128m

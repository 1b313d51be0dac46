// Full blocks of Aes128Cipher on the processor's AES instructions. This unit alone is built
// with -maes -msse4.1; it is only called after a run-time check of the processor.
#include <immintrin.h>

#include "Aes128Kernels.h"

namespace aes128m {
namespace {

constexpr size_t kLanes = 8;  // independent blocks in flight, to hide the instruction latency

// R rounds over blocks with the round keys k[0..R], kLanes blocks in flight; Round and Last
// are the middle and the final round instruction (enciphering or deciphering).
template <uint32_t R, __m128i (*Round)(__m128i, __m128i), __m128i (*Last)(__m128i, __m128i)>
void RunBlocks(const __m128i (&k)[R + 1], const uint8_t* in, uint8_t* out, size_t blocks) {
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(out);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i s[kLanes];
    for (size_t j = 0; j < kLanes; ++j) s[j] = _mm_xor_si128(_mm_loadu_si128(src + i + j), k[0]);
    for (uint32_t r = 1; r < R; ++r)
      for (size_t j = 0; j < kLanes; ++j) s[j] = Round(s[j], k[r]);
    for (size_t j = 0; j < kLanes; ++j) _mm_storeu_si128(dst + i + j, Last(s[j], k[R]));
  }
  for (; i < blocks; ++i) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(src + i), k[0]);
    for (uint32_t r = 1; r < R; ++r) s = Round(s, k[r]);
    _mm_storeu_si128(dst + i, Last(s, k[R]));
  }
}

inline __m128i EncRound(__m128i s, __m128i k) { return _mm_aesenc_si128(s, k); }
inline __m128i EncLast(__m128i s, __m128i k) { return _mm_aesenclast_si128(s, k); }
inline __m128i DecRound(__m128i s, __m128i k) { return _mm_aesdec_si128(s, k); }
inline __m128i DecLast(__m128i s, __m128i k) { return _mm_aesdeclast_si128(s, k); }

template <uint32_t R>
void EncryptRun(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[R + 1];
  for (uint32_t r = 0; r <= R; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[r]));
  RunBlocks<R, EncRound, EncLast>(k, in, out, blocks);
}

template <uint32_t R>
void DecryptRun(const RoundKeys& keys, const RoundKeys& decryptKeys, const uint8_t* in, uint8_t* out,
                size_t blocks) {
  // The equivalent inverse cipher: InvMixColumns is folded into the middle round keys.
  __m128i k[R + 1];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[R]));
  for (uint32_t r = 1; r < R; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(decryptKeys[R - r]));
  k[R] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[0]));
  RunBlocks<R, DecRound, DecLast>(k, in, out, blocks);
}

template <template <uint32_t> class F, class... A>
void Dispatch(uint32_t rounds, A&&... args) {
  switch (rounds) {
    case 1: F<1>::Run(args...); break;
    case 2: F<2>::Run(args...); break;
    case 3: F<3>::Run(args...); break;
    case 4: F<4>::Run(args...); break;
    case 5: F<5>::Run(args...); break;
    case 6: F<6>::Run(args...); break;
    case 7: F<7>::Run(args...); break;
    case 8: F<8>::Run(args...); break;
    case 9: F<9>::Run(args...); break;
    default: F<10>::Run(args...); break;
  }
}

template <uint32_t R>
struct Enc {
  static void Run(const RoundKeys& k, const uint8_t* in, uint8_t* out, size_t n) { EncryptRun<R>(k, in, out, n); }
};
template <uint32_t R>
struct Dec {
  static void Run(const RoundKeys& k, const RoundKeys& d, const uint8_t* in, uint8_t* out, size_t n) {
    DecryptRun<R>(k, d, in, out, n);
  }
};

}  // namespace

void EncryptBlocksNi(const RoundKeys& keys, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  Dispatch<Enc>(rounds, keys, in, out, blocks);
}

void DecryptBlocksNi(const RoundKeys& keys, const RoundKeys& decryptKeys, uint32_t rounds, const uint8_t* in,
                     uint8_t* out, size_t blocks) {
  Dispatch<Dec>(rounds, keys, decryptKeys, in, out, blocks);
}

}  // namespace aes128m

#pragma once
// The pull of an audio track's blocks by the recording engine: the track registers itself on
// its engine track as the IAudioDataSource; while the engine writes the disc it calls
// PushData, and the track hands its blocks, run by run, to the engine's IAudioDataSink.
#include "runtime/BoUnknown.h"

struct IAudioDataSink : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x4C1F7E20, 0x6B3A, 0x4D1C, {0x8E, 0x52, 0x27, 0x9A, 0xD3, 0x60, 0x1B, 0x84}};
  // Takes blocks blocks at buffer + offset blocks for the transfer named by cookie. 0: taken;
  // 10: busy, call again with the same run; any other code ends the transfer. The sink may
  // name another buffer for the next read through *nextBuffer (double buffering); leaving it
  // unchanged keeps the current one. timeoutMs bounds its wait for room.
  virtual HRESULT WriteData(ULONG cookie, BYTE* buffer, ULONG offset, ULONG blocks, BYTE** nextBuffer,
                            ULONG timeoutMs) = 0;
};

struct IAudioDataSource : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x700896DA, 0x0883, 0x4BE3, {0x9B, 0x94, 0x33, 0xB7, 0x5A, 0x83, 0xCF, 0x14}};
  // Reads the source to its end in runs of at most blocksPerRead blocks into buffer (which
  // holds that many) and hands each run to sink with the cookie. reserved1 and reserved2 are
  // not used. 0 when the end was reached; else the first failure of the source or the sink.
  virtual HRESULT PushData(ULONG cookie, ULONG reserved1, ULONG reserved2, BYTE* buffer, ULONG blocksPerRead,
                           IAudioDataSink* sink) = 0;
};

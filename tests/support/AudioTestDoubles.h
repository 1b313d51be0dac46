#pragma once
// Test doubles for the audio chain: an in-memory source with scripted faults, a track that
// answers the effects' validation, and the read contract every stream must keep. Shared by the
// audio tests and the audio track and layout tests; header only: a target that uses them links
// tm_audio.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "audio/AudioStreams.h"
#include "audio/AudioUnits.h"
#include "audio/SourceFormat.h"
#include "support/FakeAudioTrack.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace audiotest {

// Sample of the test source at a block, frame and channel.
inline int16_t SourceSample(ULONG block, ULONG frame, ULONG channel) {
  return static_cast<int16_t>(block * 101 + frame * 3 + channel + 1);
}

// A source of a given length whose blocks carry SourceSample, or a constant sample.
class CMemorySource : public CAttributeForwarder<CMemorySource, IAudioSource> {
 public:
  static constexpr const char16_t* kClassName = u"CMemorySource";
  explicit CMemorySource(ULONG length) : m_length(length) {}

  std::function<void(BYTE*, ULONG block)> fill;  // replaces the pattern when set
  HRESULT readFailure = BO_OK;  // answered by Read (after writing garbage into the buffer)
  ULONG shortBy = 0;            // blocks each read delivers fewer than it could
  ULONG extraBlocks = 0;        // blocks a read claims beyond what was asked
  ULONG maxPerRead = 0;         // at most this many blocks a read (0: no cap)
  ULONG endsAt = 0xFFFFFFFFu;   // the data ends here, whatever the stated length
  int opens = 0, closes = 0;

  HRESULT Open() override {
    ++opens;
    m_position = 0;
    return BO_OK;
  }
  HRESULT Close() override {
    ++closes;
    return BO_OK;
  }
  HRESULT GetLength(ULONG* blocks) override {
    if (blocks) *blocks = m_length;
    return BO_OK;
  }
  HRESULT Seek(ULONG block) override {
    m_position = std::min(block, m_length);
    return BO_OK;
  }
  HRESULT GetPosition(ULONG* block) override {
    if (block) *block = m_position;
    return BO_OK;
  }
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override {
    if (readFailure != BO_OK) {
      std::memset(buffer, 0x5A, static_cast<size_t>(*blocks) * kAudioBlockBytes);
      return readFailure;
    }
    const ULONG last = std::min(m_length, endsAt);
    ULONG n = m_position < last ? std::min(*blocks, last - m_position) : 0;
    n = n > shortBy ? n - shortBy : 0;
    if (maxPerRead) n = std::min(n, maxPerRead);
    for (ULONG j = 0; j < n; ++j) FillBlock(buffer + static_cast<size_t>(j) * kAudioBlockBytes, m_position + j);
    m_position += n;
    *blocks = n + extraBlocks;
    if (m_position >= last) *end = true;
    return BO_OK;
  }
  void FillBlock(BYTE* p, ULONG block) const {
    if (fill) return fill(p, block);
    for (ULONG f = 0; f < kFramesPerBlock; ++f) {
      WriteSample16(SourceSample(block, f, 0), p + f * 4);
      WriteSample16(SourceSample(block, f, 1), p + f * 4 + 2);
    }
  }
  HRESULT GetFormat(IAttributeContainer* target) override { return WriteAudioFormat(target, m_length); }
  HRESULT IsValid(bool* valid) override {
    *valid = true;
    return BO_OK;
  }
  HRESULT GetSizeInBytes(ULONGLONG* bytes) override {
    *bytes = BlocksToBytes(m_length);
    return BO_OK;
  }
  HRESULT SetOwner(IBoUnknown*) override { return BO_OK; }
  HRESULT GetOwner(IBoUnknown**) override { return BO_E_NOTFOUND; }

  void SetLength(ULONG length) { m_length = length; }

 private:
  ULONG m_length;
  ULONG m_position = 0;
};

// A track that validates by asking its effects, then its project's limit.
class CFakeTrack : public CStubAudioTrack<CFakeTrack> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeTrack";
  std::vector<IAudioSource*> effects;  // not held
  HRESULT limitCode = BO_OK;
  int validations = 0;
  InterfacePtr<IBoUnknown> layout;

  HRESULT GetLayout(IBoUnknown** out) override {
    if (!out) return BO_E_INVALIDARG;
    *out = nullptr;
    if (!layout) return BO_E_BUSY;
    return layout.CopyTo(out);
  }

  HRESULT Validate(bool* ok) override {
    ++validations;
    *ok = true;
    for (IAudioSource* effect : effects) {
      if (HRESULT hr = effect->IsValid(ok); hr != BO_OK) return hr;
      if (!*ok) return BO_OK;
    }
    if (limitCode != BO_OK) *ok = false;
    return limitCode;
  }
};

// Every block of a read, as whole blocks.
inline std::vector<BYTE> ReadBlocks(IAudioStream* stream, ULONG blocks, bool* end, HRESULT* hr = nullptr) {
  std::vector<BYTE> buffer(static_cast<size_t>(std::max<ULONG>(blocks, 1)) * kAudioBlockBytes, 0xEE);
  ULONG count = blocks;
  HRESULT result = stream->Read(buffer.data(), &count, end);
  if (hr) *hr = result;
  buffer.resize(static_cast<size_t>(count) * kAudioBlockBytes);
  return buffer;
}

inline bool IsSilent(const BYTE* block) {
  for (ULONG i = 0; i < kAudioBlockBytes; ++i) {
    if (block[i] != 0) return false;
  }
  return true;
}

// The read contract: reads of chunk blocks deliver exactly length blocks, the end flag comes
// with the call that delivers the last block (not before), a read at the end gives 0 blocks
// and the flag, a seek at or past the end leaves nothing to read.
inline void ExpectReadContract(IAudioStream* stream, ULONG length) {
  for (ULONG chunk : {1u, 7u, 75u, length + 3}) {
    SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
    ASSERT_EQ(stream->Open(), BO_OK);
    ULONG total = 0;
    bool end = false;
    while (!end) {
      ULONG count = chunk;
      std::vector<BYTE> buffer(static_cast<size_t>(chunk) * kAudioBlockBytes);
      ASSERT_EQ(stream->Read(buffer.data(), &count, &end), BO_OK);
      ASSERT_LE(count, chunk);
      total += count;
      ASSERT_EQ(end, total == length) << "after " << total << " blocks";
      if (count == 0) break;
    }
    EXPECT_EQ(total, length);
    bool again = false;
    std::vector<BYTE> buffer(kAudioBlockBytes * 4);
    ULONG count = 4;
    EXPECT_EQ(stream->Read(buffer.data(), &count, &again), BO_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(again);
    ASSERT_EQ(stream->Seek(length + 10), BO_OK);
    again = false;
    count = 4;
    EXPECT_EQ(stream->Read(buffer.data(), &count, &again), BO_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(again);
    EXPECT_EQ(stream->Close(), BO_OK);
  }
}

}  // namespace audiotest

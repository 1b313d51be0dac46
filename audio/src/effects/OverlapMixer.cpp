/*
 * Joins two audio inputs into one stream in which the end of the first is mixed with the start of
 * the second. Open fixes the geometry and opens the first source; Read then moves m_position
 * through the first input alone, the mixed stretch and the second alone, with silence up to the
 * total. UseFirst and UseSecond close one source before opening the other, so at most one is
 * marked open, and FillWindow reads the second's share ahead to keep those switches few. The read
 * helpers rely on Read holding m_lock.
 */
#include <algorithm>
#include <cstring>

#include "audio/OverlapEffect.h"

namespace {

BYTE* At(BYTE* buffer, ULONG block) { return buffer + static_cast<size_t>(block) * kAudioBlockBytes; }

void Silence(BYTE* buffer, ULONG blocks) { std::memset(buffer, 0, static_cast<size_t>(blocks) * kAudioBlockBytes); }

InterfacePtr<IAudioStream> SourceOf(IAudioEffect* input, HRESULT* hr) {
  InterfacePtr<IAudioStream> source;
  *hr = input ? input->GetSource(source.Put()) : BO_E_BUSY;
  if (*hr == BO_OK && !source) *hr = BO_E_NOTFOUND;
  return source;
}

// The input's source length; 0 when it cannot be had.
ULONG LengthOf(IAudioEffect* input) {
  HRESULT hr = BO_OK;
  auto source = SourceOf(input, &hr);
  ULONG length = 0;
  if (hr != BO_OK || source->GetLength(&length) != BO_OK) return 0;
  return length;
}

}  // namespace

COverlapConcreate::~COverlapConcreate() { Close(); }

HRESULT COverlapConcreate::SetInputs(IAudioEffect* first, IAudioEffect* second) {
  std::lock_guard guard(m_lock);
  m_firstInput = first;
  m_secondInput = second;
  return BO_OK;
}

bool COverlapConcreate::IsConnected() {
  std::lock_guard guard(m_lock);
  return m_firstInput && m_secondInput;
}

// In blocks, t is the total length, s the split point and d the position where the second input
// begins. With l1 = 1000, l2 = 800, an overlap of 150 and a split offset of 50, t = 1650, s = 950
// and d = 850, so blocks 850 to 999 are mixed.
COverlapConcreate::Geometry COverlapConcreate::Compute(ULONG l1, ULONG l2) const {
  Geometry g;
  g.l1 = l1;
  g.l2 = l2;
  const ULONGLONG sum = ULONGLONG{l1} + l2;
  ULONGLONG t = sum > m_overlap ? sum - m_overlap : 0;
  // The maximum matters when the overlap exceeds an input: l1 = 100, l2 = 500 and an overlap of
  // 150 give 450, raised to 500 because the second then starts at d = 0 and needs all its blocks.
  t = std::max<ULONGLONG>({t, l1, l2});
  g.t = static_cast<ULONG>(std::min<ULONGLONG>(t, 0xFFFFFFFFu));
  g.s = l1 > m_splitOffset ? l1 - m_splitOffset : 0;
  g.d = l1 > m_overlap ? l1 - m_overlap : 0;
  return g;
}

// While open, the geometry fixed by Open answers, so a later change of overlap or inputs does not
// shift the running stream. The caller holds m_lock.
COverlapConcreate::Geometry COverlapConcreate::Current() {
  if (IsOpen()) return m_geometry;
  return Compute(LengthOf(m_firstInput), LengthOf(m_secondInput));
}

// Sources and lengths go into locals first, so a failure there leaves m_first and m_second
// untouched. If opening the first source fails, Close takes m_lock while it is already held, so
// the lock has to be recursive.
HRESULT COverlapConcreate::Open() {
  std::lock_guard guard(m_lock);
  if (!m_firstInput || !m_secondInput) return BO_E_BUSY;
  if (IsOpen()) return BO_E_NOTREADY;
  m_firstOpen = m_secondOpen = false;
  HRESULT hr = BO_OK;
  InterfacePtr<IAudioStream> first = SourceOf(m_firstInput, &hr);
  if (hr != BO_OK) return hr;
  InterfacePtr<IAudioStream> second = SourceOf(m_secondInput, &hr);
  if (hr != BO_OK) return hr;
  ULONG l1 = 0, l2 = 0;
  if ((hr = first->GetLength(&l1)) != BO_OK || (hr = second->GetLength(&l2)) != BO_OK) return hr;
  m_first = std::move(first);
  m_second = std::move(second);
  m_geometry = Compute(l1, l2);
  m_firstEnded = m_secondEnded = false;
  // The highest value means that no early end has been seen; reading lowers it when the second
  // source delivers less than its stated length.
  m_secondEndsAt = 0xFFFFFFFFu;
  m_windowStart = m_windowCount = 0;
  m_position = 0;
  if ((hr = m_first->Open()) != BO_OK) {
    Close();
    return hr;
  }
  m_firstOpen = true;
  m_firstAt = 0;
  return BO_OK;
}

HRESULT COverlapConcreate::Close() {
  std::lock_guard guard(m_lock);
  HRESULT hr = BO_OK;
  if (m_firstOpen && m_first) hr = m_first->Close();
  if (m_secondOpen && m_second) hr = m_second->Close();
  m_first = nullptr;
  m_second = nullptr;
  m_firstOpen = m_secondOpen = false;
  m_geometry = {};
  m_position = 0;
  m_windowStart = m_windowCount = 0;
  std::vector<BYTE>().swap(m_buffer);
  return hr;
}

HRESULT COverlapConcreate::GetLength(ULONG* blocks) {
  if (!blocks) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (!IsOpen() && !(m_firstInput && m_secondInput)) return BO_E_BUSY;
  *blocks = Current().t;
  return BO_OK;
}

HRESULT COverlapConcreate::GetSplitPoint(ULONG* split) {
  std::lock_guard guard(m_lock);
  if (!IsOpen() && !(m_firstInput && m_secondInput)) return BO_E_BUSY;
  if (split) *split = IsOpen() ? m_geometry.s : Compute(LengthOf(m_firstInput), 0).s;
  return BO_OK;
}

HRESULT COverlapConcreate::GetPosition(ULONG* block) {
  std::lock_guard guard(m_lock);
  if (block) *block = m_position;
  return BO_OK;
}

HRESULT COverlapConcreate::Seek(ULONG block) {
  std::lock_guard guard(m_lock);
  if (!IsOpen()) return BO_E_NOTREADY;
  m_position = std::min(block, m_geometry.t);  // the streams follow at the next read
  return BO_OK;
}

HRESULT COverlapConcreate::GetFormat(IAttributeContainer* target) {
  ULONG length = 0;
  if (HRESULT hr = GetLength(&length); hr != BO_OK) return hr;
  return WriteAudioFormat(target, length);
}

HRESULT COverlapConcreate::IsValid(bool* valid) {
  if (!valid) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (!m_firstInput || !m_secondInput) {
    *valid = true;
    return BO_OK;
  }
  // An input whose length cannot be had counts as 0 blocks, so only an overlap of 0 passes for it.
  const ULONG l1 = LengthOf(m_firstInput), l2 = LengthOf(m_secondInput);
  *valid = m_overlap <= l1 && m_overlap <= l2 && m_splitOffset <= m_overlap;
  return BO_OK;
}

HRESULT COverlapConcreate::GetOverlap(ULONG* overlap, ULONG* splitOffset) {
  if (!overlap || !splitOffset) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  *overlap = m_overlap;
  *splitOffset = m_splitOffset;
  return BO_OK;
}

// With both inputs connected, their owning tracks are found before anything changes. Each track
// then validates with the new values in place, and one refusal or error restores both old values.
// The tracks' flag is cleared only after both have accepted.
HRESULT COverlapConcreate::SetOverlap(ULONG overlap, ULONG splitOffset) {
  if (splitOffset > overlap) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (!m_firstInput || !m_secondInput) {
    m_overlap = overlap;
    m_splitOffset = splitOffset;
    return BO_OK;
  }
  InterfacePtr<IAudioTrackInternal> tracks[2];
  IAudioEffect* inputs[2] = {m_firstInput, m_secondInput};
  for (int i = 0; i < 2; ++i) {
    InterfacePtr<IAudioSource> asSource;
    InterfacePtr<IBoUnknown> owner;
    HRESULT hr = asSource.QueryFrom(inputs[i]);
    if (hr == BO_OK) hr = asSource->GetOwner(owner.Put());
    if (hr == BO_OK) hr = tracks[i].QueryFrom(owner.Get());
    if (hr != BO_OK) return hr;
  }
  const ULONG oldOverlap = m_overlap, oldSplit = m_splitOffset;
  m_overlap = overlap;
  m_splitOffset = splitOffset;
  for (auto& track : tracks) {
    bool ok = false;
    HRESULT hr = track->Validate(&ok);
    if (hr == BO_OK && !ok) hr = BO_E_INVALIDARG;
    if (hr != BO_OK) {
      m_overlap = oldOverlap;
      m_splitOffset = oldSplit;
      return hr;
    }
  }
  for (auto& track : tracks) {
    if (auto attributes = InterfacePtr<IAttributeContainer>(track)) attributes->SetBool(AttrLevelsAnalysed, false);
  }
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Reading

HRESULT COverlapConcreate::UseFirst(ULONG position) {
  if (!m_first || !m_second) return BO_E_BUSY;
  if (!m_firstOpen) {
    if (m_secondOpen) m_second->Close();
    m_secondOpen = false;
    if (HRESULT hr = m_first->Open(); hr != BO_OK) return hr;
    m_firstOpen = true;
    // The position of a newly opened source is taken as unknown. Positions asked for lie below t,
    // which is at most 0xFFFFFFFF, so this marker never matches one and the test below is sure to
    // seek.
    m_firstAt = 0xFFFFFFFFu;
  }
  if (m_firstAt != position) {
    if (HRESULT hr = m_first->Seek(position); hr != BO_OK) return hr;
    m_firstAt = position;
    m_firstEnded = false;
  }
  return BO_OK;
}

HRESULT COverlapConcreate::UseSecond(ULONG position) {
  if (!m_first || !m_second) return BO_E_BUSY;
  if (!m_secondOpen) {
    if (m_firstOpen) m_first->Close();
    m_firstOpen = false;
    if (HRESULT hr = m_second->Open(); hr != BO_OK) return hr;
    m_secondOpen = true;
    m_secondAt = 0xFFFFFFFFu;
  }
  if (m_secondAt != position) {
    if (HRESULT hr = m_second->Seek(position); hr != BO_OK) return hr;
    m_secondAt = position;
    m_secondEnded = false;
  }
  return BO_OK;
}

// Loops because a source may deliver less than asked, and takes a count of 0 as the end so that it
// cannot loop forever. *got counts the real blocks; the rest of out is silenced, so on success the
// caller can use all n.
HRESULT COverlapConcreate::ReadFull(IAudioStream* stream, BYTE* out, ULONG n, ULONG* got, bool* ended) {
  *got = 0;
  while (*got < n && !*ended) {
    ULONG count = n - *got;
    bool end = false;
    if (HRESULT hr = stream->Read(At(out, *got), &count, &end); hr != BO_OK) return hr;
    count = std::min(count, n - *got);
    *got += count;
    if (end || count == 0) *ended = true;
  }
  Silence(At(out, *got), n - *got);
  return BO_OK;
}

// The window holds the second input's share of mixed positions [start, start + count).
HRESULT COverlapConcreate::FillWindow(ULONG position) {
  if (m_buffer.empty()) m_buffer.assign(static_cast<size_t>(kMixerBufferBlocks) * kAudioBlockBytes, 0);
  const Geometry& g = m_geometry;
  // The second's share of the mix stops where either input runs out. Read calls this only for d <=
  // position < mixEnd, so neither subtraction wraps. With d = 850, position 850 reads the second
  // source from its block 0.
  const ULONG mixEnd = static_cast<ULONG>(std::min<ULONGLONG>(g.l1, ULONGLONG{g.d} + g.l2));
  const ULONG count = std::min(kMixerWindowBlocks, mixEnd - position);
  BYTE* window = At(m_buffer.data(), kMixerMarginBlocks);
  const ULONG resumeFirst = m_firstAt;
  if (HRESULT hr = UseSecond(position - g.d); hr != BO_OK) return hr;
  ULONG got = 0;
  bool ended = false;
  if (HRESULT hr = ReadFull(m_second.Get(), window, count, &got, &ended); hr != BO_OK) return hr;
  m_secondAt += got;
  m_windowStart = position;
  m_windowCount = got;
  if (got < count) m_secondEndsAt = position + got;  // its share is silence from here on
  // UseSecond has closed the first source, so it is reopened where it had stopped; in continuous
  // reading, Read's own UseFirst then needs no further seek.
  if (HRESULT hr = UseFirst(resumeFirst == 0xFFFFFFFFu ? position : resumeFirst); hr != BO_OK) return hr;
  return BO_OK;
}

void COverlapConcreate::MixInto(BYTE* destination, const BYTE* source, ULONG blocks) {
  const size_t samples = static_cast<size_t>(blocks) * kAudioBlockBytes / 2;
  for (size_t i = 0; i < samples; ++i) {
    // The sum is formed as int and clamped: 30000 + 10000 = 40000 becomes 32767, where a bare cast
    // would wrap to -25536.
    int sum = int{ReadSample16(destination + 2 * i)} + ReadSample16(source + 2 * i);
    WriteSample16(static_cast<int16_t>(std::clamp(sum, -32768, 32767)), destination + 2 * i);
  }
}

// Each pass fills one piece that stays within one stretch. With d = 850, l1 = 1000 and t = 1650,
// 400 blocks from 700 take 150 from the first input, 150 mixed and 100 from the second. ReadFull
// pads short pieces, so the position advances by the whole piece. At t the call returns 0 blocks
// with *end set.
HRESULT COverlapConcreate::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks || !end) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  const ULONG wanted = *blocks;
  *blocks = 0;
  if (!IsOpen()) return BO_E_BUSY;
  if (wanted > 0 && !buffer) return BO_E_INVALIDARG;
  const Geometry& g = m_geometry;
  ULONG done = 0;
  while (done < wanted && m_position < g.t) {
    const ULONG p = m_position;
    BYTE* out = At(buffer, done);
    ULONG piece = std::min(wanted - done, g.t - p);
    if (p < g.d) {
      piece = std::min(piece, g.d - p);  // the first input alone
      if (HRESULT hr = UseFirst(p); hr != BO_OK) return hr;
      ULONG got = 0;
      if (HRESULT hr = ReadFull(m_first.Get(), out, piece, &got, &m_firstEnded); hr != BO_OK) return hr;
      m_firstAt += got;
    } else if (p < g.l1) {
      // Mixing: the first input from the caller's buffer, the second from the window.
      piece = std::min({piece, g.l1 - p, kMixerPieceBlocks});
      const bool secondLeft = p < m_secondEndsAt && ULONGLONG{p} < ULONGLONG{g.d} + g.l2;
      // The whole piece has to lie in the window, or it is refilled from p. kMixerPieceBlocks must
      // therefore not exceed kMixerWindowBlocks, or the tail of a piece would miss its second
      // share.
      if (secondLeft && !(p >= m_windowStart && p + piece <= m_windowStart + m_windowCount)) {
        if (HRESULT hr = FillWindow(p); hr != BO_OK) return hr;
      }
      if (HRESULT hr = UseFirst(p); hr != BO_OK) return hr;
      ULONG got = 0;
      if (HRESULT hr = ReadFull(m_first.Get(), out, piece, &got, &m_firstEnded); hr != BO_OK) return hr;
      m_firstAt += got;
      // Tested again because FillWindow may have got fewer blocks than the piece, or none; beyond
      // them the first input stays as read.
      if (secondLeft && p >= m_windowStart && p < m_windowStart + m_windowCount) {
        const ULONG available = std::min(piece, m_windowStart + m_windowCount - p);
        MixInto(out, At(m_buffer.data(), kMixerMarginBlocks + (p - m_windowStart)), available);
      }
    } else {
      // The second input alone, then silence to T.
      const ULONGLONG secondEnd = std::min<ULONGLONG>(ULONGLONG{g.d} + g.l2, m_secondEndsAt);
      if (p < secondEnd) {
        piece = std::min<ULONG>(piece, static_cast<ULONG>(secondEnd - p));
        if (HRESULT hr = UseSecond(p - g.d); hr != BO_OK) return hr;
        ULONG got = 0;
        if (HRESULT hr = ReadFull(m_second.Get(), out, piece, &got, &m_secondEnded); hr != BO_OK) return hr;
        m_secondAt += got;
        if (got < piece) m_secondEndsAt = p + got;
      } else {
        Silence(out, piece);
      }
    }
    done += piece;
    m_position = p + piece;
  }
  *blocks = done;
  *end = m_position >= g.t;
  return BO_OK;
}

/*
 * Decodes an audio file into blocks of CD-format sound. Initialize opens the file once with a
 * temporary decoder to measure it and fixes the length in whole blocks; Open creates the decoder
 * that Seek and Read then use until Close. Blocks are the unit at the interface and frames the
 * unit of the decoder, so each call converts between them. m_lock covers the decoder, the manager
 * and the position, and Open takes it again through EnsureCodecManager, so it must allow nested
 * locking by one thread.
 */
#include "audio/CodecAudioStream.h"

#include <algorithm>

#include "platform/FileApi.h"
#include "runtime/Log.h"
#include "runtime/ObjectRuntime.h"

namespace {
// The most blocks one read may ask for: their frames fit the decoder's 32-bit count.
constexpr ULONG kMaxReadBlocks = 0xFFFFFFFFu / kFramesPerBlock;
}  // namespace

CCodecAudioStream::~CCodecAudioStream() { Close(); }

// A missing or broken codec component may fail, throw or return nothing; an exception and an empty
// result both become BO_E_NOCODEC.
HRESULT CCodecAudioStream::CreateManager(InterfacePtr<IAudioCodecManager>* manager) {
  try {
    HRESULT hr = BoCreate<IAudioCodecManager>(CLSID_CodecMain3, manager->Put());
    if (hr != BO_OK) return hr;
    return *manager ? BO_OK : BO_E_NOCODEC;
  } catch (...) {
    return BO_E_NOCODEC;
  }
}

// Created on first need and dropped by Close, so each Open after a Close makes a new one.
// Initialize uses a local manager and leaves this member alone.
HRESULT CCodecAudioStream::EnsureCodecManager() {
  std::lock_guard guard(m_lock);
  if (m_manager) return BO_OK;
  return CreateManager(&m_manager);
}

// The alternate open flags when the owner track's layout asks for them.
ULONG CCodecAudioStream::DecoderFlags() {
  // The layout is reached through the owner, so the owner must be set before Initialize or Open.
  // Any missing link on the way gives the default flags.
  InterfacePtr<IAudioTrackInternal> track = m_owner.Query<IAudioTrackInternal>();
  if (!track) return kDecoderOpenDefault;
  InterfacePtr<IBoUnknown> layout;
  if (track->GetLayout(layout.Put()) != BO_OK || !layout) return kDecoderOpenDefault;
  InterfacePtr<IAttributeContainer> attributes;
  if (attributes.QueryFrom(layout) != BO_OK) return kDecoderOpenDefault;
  return attributes->GetBool(AttrDecoderFlagsAlt) ? kDecoderOpenAlternate : kDecoderOpenDefault;
}

HRESULT CCodecAudioStream::Initialize(const char16_t* path) {
  std::lock_guard guard(m_lock);
  // Measuring would change the length beneath a running playback, so an open stream refuses a new
  // path.
  if (m_decoder) return BO_E_NOTREADY;
  // Stays 0 if a later step fails, and Read then reports the end at once.
  m_length = 0;
  CAudioStream::Initialize(path);
  // Opened once to measure it: a folder, a FIFO or a device is no source.
  plat::FileHandle file;
  ULONGLONG size = 0;
  if (file.Open(m_path) != 0 || file.GetSize(&size) != 0) {
    m_path.clear();
    return BO_E_WRITEFAILED;
  }
  file.Close();
  m_size = size;
  InterfacePtr<IAudioCodecManager> manager;
  if (HRESULT hr = CreateManager(&manager); hr != BO_OK) return hr;
  InterfacePtr<IAudioDecoder> decoder;
  if (manager->GetDecoder(m_path.c_str(), decoder.Put()) != BO_OK || !decoder) return BO_E_NODECODER;
  if (decoder->Open(m_path.c_str(), DecoderFlags()) != BO_OK) return BO_E_NODECODER;
  LONGLONG frames = 0;
  // The width is given in bytes per sample, not bits. The format is set before the length is asked
  // for, because the frames are counted below as frames of the output format.
  HRESULT hr = decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8);
  if (hr == BO_OK && (decoder->GetLength(&frames) != BO_OK || frames < 0)) hr = BO_E_NOCODEC;
  // Closed before the result is checked, so that the file is released on failure too.
  decoder->Close();
  if (hr != BO_OK) return BO_E_NOCODEC;
  // Rounded up so that a last partial block is still played: one frame more than 10 full blocks
  // gives 11. The result is capped at the 32-bit range.
  m_length = static_cast<ULONG>(std::min<ULONGLONG>(FramesToBlocksRoundUp(static_cast<ULONGLONG>(frames)), 0xFFFFFFFFu));
  return BO_OK;
}

HRESULT CCodecAudioStream::Open() {
  std::lock_guard guard(m_lock);
  if (HRESULT hr = EnsureCodecManager(); hr != BO_OK) return hr;
  // The old decoder goes first, and the new one is stored only after it has opened and accepted
  // the format. If either fails, the member stays empty and Read and Seek answer BO_E_NOTREADY.
  m_decoder = nullptr;
  InterfacePtr<IAudioDecoder> decoder;
  if (HRESULT hr = m_manager->GetDecoder(m_path.c_str(), decoder.Put()); hr != BO_OK) return hr;
  if (!decoder) return BO_E_NODECODER;
  if (HRESULT hr = decoder->Open(m_path.c_str(), DecoderFlags()); hr != BO_OK) return hr;
  if (decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8) != BO_OK) return BO_E_NOCODEC;
  m_decoder = decoder;
  m_position = 0;
  LONGLONG position = 0;
  if (m_decoder->Seek(kSeekFromStart, 0, &position) != BO_OK) return BO_E_NOCODEC;
  return BO_OK;
}

HRESULT CCodecAudioStream::Close() {
  std::lock_guard guard(m_lock);
  try {
    // The decoder is released before the manager it came from. The position is reset even if a
    // release throws, and a second call does no harm.
    m_decoder = nullptr;
    m_manager = nullptr;
  } catch (...) {
  }
  m_position = 0;
  return BO_OK;
}

HRESULT CCodecAudioStream::GetLength(ULONG* blocks) {
  if (blocks) *blocks = m_length;
  return BO_OK;
}

HRESULT CCodecAudioStream::Seek(ULONG block) {
  std::lock_guard guard(m_lock);
  if (!m_decoder) return BO_E_NOTREADY;
  LONGLONG position = 0;
  // Because the length is rounded up, its last block may reach past the file's real end. A seek to
  // the end therefore goes by the decoder's own end, not by a computed frame.
  HRESULT hr = block >= m_length
                   ? m_decoder->Seek(kSeekFromEnd, 0, &position)
                   : m_decoder->Seek(kSeekFromStart, static_cast<LONGLONG>(BlocksToFrames(block)), &position);
  if (hr != BO_OK) return BO_E_NOCODEC;
  // Changed only once the decoder has moved, so both stay in step after a failed seek.
  m_position = std::min(block, m_length);
  return BO_OK;
}

HRESULT CCodecAudioStream::GetPosition(ULONG* block) {
  std::lock_guard guard(m_lock);
  if (!block) return BO_E_INVALIDARG;
  *block = m_decoder ? m_position : 0;
  return BO_OK;
}

HRESULT CCodecAudioStream::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks || !end) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (!m_decoder) {
    *blocks = 0;
    return BO_E_NOTREADY;
  }
  const ULONG position = m_position;
  if (position >= m_length) {
    *blocks = 0;
    *end = true;
    return BO_OK;
  }
  // The buffer must have room for this many blocks, since a short read is filled up to the full
  // count.
  const ULONG wanted = std::min({*blocks, m_length - position, kMaxReadBlocks});
  const ULONG frames = static_cast<ULONG>(BlocksToFrames(wanted));
  ULONG delivered = 0;
  BYTE flag = 0;
  HRESULT hr = m_decoder->Read(buffer, frames, &delivered, &flag);
  // A count above the request breaks the decoder's contract and is treated as a failed read.
  if (hr == BO_OK && delivered > frames) hr = E_FAIL;
  if (hr != BO_OK) {
    *end = true;
    *blocks = 0;
    return hr;
  }
  const ULONGLONG bytes = ULONGLONG{delivered} * kFrameBytes;
  const ULONGLONG full = BlocksToBytes(wanted);
  if (bytes < full) {
    // Zero is silence in 16-bit PCM. If 4 blocks are wanted and 3.5 arrive, half a block is padded
    // and nothing is logged, as 3.5 rounds up to 4; if 2.5 arrive, they round up to 3 and the
    // message is written.
    std::memset(buffer + bytes, 0, full - bytes);
    // Only the file's last block may be partial; anything shorter means the decoder ended
    // before the length it stated.
    if (FramesToBlocksRoundUp(delivered) < wanted) {
      LogLevel0(u"CCodecAudioStream::Read short read at block %u: %u of %u frames, padded with silence\n", position,
                delivered, frames);
    }
  }
  *blocks = wanted;
  m_position = position + wanted;
  if (m_position >= m_length) *end = true;
  return BO_OK;
}

HRESULT CCodecAudioStream::Load(IKflContainer* record) {
  // The record type separates file sources from CD tracks; everything else is stored by the base
  // class.
  if (!record || record->GetRecordType() != kRecordAudioFileSource) return BO_E_INVALIDARG;
  return LoadBase(record);
}

HRESULT CCodecAudioStream::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordAudioFileSource);
  return SaveBase(record);
}

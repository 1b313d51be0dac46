#pragma once
// The source stream of an audio file: the codec module decodes it into CD-DA PCM, read in
// whole blocks, the last block of a file padded with silence.
//
// Threads: one consumer at a time reads the stream, but initialising and playing may run on
// different threads; a recursive lock serialises every call that touches the codec module.
// GetLength and the base's methods take no lock.
#include <mutex>

#include "audio/AudioStream.h"
#include "codec/CodecModule.h"

constexpr ULONG kRecordTypeCodecStream = 0x2000009;

class CCodecAudioStream : public CAudioStream<CCodecAudioStream> {
 public:
  static constexpr const char16_t* kClassName = u"CCodecAudioStream";
  ~CCodecAudioStream() override;

  // Measures the file: path, 64-bit size and length. 9 when the file cannot be opened (the
  // path is left empty), BO_E_NOTREADY while open, BO_E_NOCODEC without codec module or when it refuses
  // the CD-DA output, BO_E_NODECODER when no decoder takes the file.
  HRESULT Initialize(const char16_t* path) override;
  virtual HRESULT EnsureCodecManager();

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  // Delivers the stated length whatever the decoder does: a decoder that ends early is
  // padded with silence (logged), one that claims more than asked is a failure.
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;

  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  ULONG DecoderFlags();
  HRESULT CreateManager(InterfacePtr<IAudioCodecManager>* manager);

  std::recursive_mutex m_lock;
  InterfacePtr<IAudioCodecManager> m_manager;
  InterfacePtr<IAudioDecoder> m_decoder;
  ULONG m_position = 0;  // blocks delivered since Open or the last Seek
};

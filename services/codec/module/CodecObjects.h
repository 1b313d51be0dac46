/*
 * Declares the three classes behind the codec module's interfaces. The manager is a factory for
 * the other two. The decoder wraps one CPcmDecoder, while the writer joins a CPcmFileWriter, which
 * encodes, with a plat::FileReplacement, which holds the output until it is complete. Decoder and
 * writer also carry attributes, through which tags and the writer's name and extension reach the
 * caller.
 */
#pragma once
// The objects of the codec module: the main object, its decoders and its numbered writers.
//
// Threads: each decoder and writer serialises its callers with its own lock; the main object
// holds no state.
#include <memory>
#include <mutex>
#include <string>

#include "PcmDecoder.h"
#include "PcmFileWriter.h"
#include "codec/CodecModule.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/Object.h"

class CCodecManager : public CObject<CCodecManager, IAudioCodecManager> {
 public:
  static constexpr const char16_t* kClassName = u"CCodecManager";
  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;
  HRESULT GetDecoder(const char16_t* path, IAudioDecoder** decoder) override;
  HRESULT GetWriterCount(ULONG* count) override;
  HRESULT CreateFile(ULONG writer, IAudioFileWriter** out) override;
};

class CCodecDecoder : public CAttributeForwarder<CCodecDecoder, IAudioDecoder> {
 public:
  static constexpr const char16_t* kClassName = u"CCodecDecoder";
  HRESULT Open(const char16_t* path, ULONG flags) override;
  HRESULT Seek(ULONG origin, LONGLONG frames, LONGLONG* position) override;
  HRESULT Read(BYTE* buffer, ULONG frames, ULONG* delivered, BYTE* flag) override;
  HRESULT GetLength(LONGLONG* frames) override;
  HRESULT Close() override;
  HRESULT SetOutputFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) override;

 private:
  std::mutex m_lock;
  CPcmDecoder m_decoder;
};

class CCodecFileWriter : public CAttributeForwarder<CCodecFileWriter, IAudioFileWriter> {
 public:
  static constexpr const char16_t* kClassName = u"CCodecFileWriter";
  explicit CCodecFileWriter(WriterKind kind);
  ~CCodecFileWriter() override;

  HRESULT OpenFile(const char16_t* path, ULONG flags) override;
  HRESULT Write(const BYTE* buffer, ULONG frames, ULONG* written) override;
  HRESULT CloseFile() override;
  HRESULT SetAudioFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) override;
  HRESULT AddTags(IAttributeContainer* tags) override;
  HRESULT GetTagContainer(IAttributeContainer** tags) override;
  HRESULT SetFileFormatByIndex(ULONG index) override;
  HRESULT GetFormatCount(ULONG* count) override;
  HRESULT GetFormat(ULONG index, CodecFormatRecord* record, char16_t** name) override;

 private:
  // Takes no lock itself; the destructor calls it, when no other call may be running.
  void Abandon();

  std::mutex m_lock;
  // Set once by the constructor; it selects the format list and the writer that OpenFile makes.
  WriterKind m_kind;
  // Index into WriterFormats(m_kind), range-checked when set; without a choice the first format is
  // used.
  ULONG m_format = 0;
  // Kept after CloseFile, so a next file from the same object gets these tags too.
  WriterTags m_tags;
  std::unique_ptr<CPcmFileWriter> m_writer;
  // True from a successful OpenFile until CloseFile or Abandon; m_writer is set for that whole
  // time.
  bool m_open = false;
  plat::FileReplacement m_output;  // the file being written, renamed into place when whole
};

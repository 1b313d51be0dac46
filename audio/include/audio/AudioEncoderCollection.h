#pragma once
// CAudioEncoderCollection (served for CLSID_AudioEncoderCollection): one CEncoderProperty per
// writer of the codec module, and the encoders for them. CEncoderProperty lists what one
// writer can produce from the writer's format records.
//
// Threads: the collection's Initialize rebuilds its items under its lock, which GetItem and
// CreateEncoder take too; a property is fixed once made and may be read from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioEncoderInterfaces.h"
#include "codec/CodecModule.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"

// One format record of a writer, as the property keeps it.
struct EncoderFormat {
  ULONG channels;
  ULONG sampleRate;
  ULONG byteRate;  // the record's average bytes per second to the nearest multiple of 100
  ULONG sampleSize;
  bool variable;  // flag kCodecFormatVariable
  std::u16string name;
  bool lossless;  // flag kCodecFormatLossless
};

// The byte rate of an average of bytes per second: rounded to the nearest multiple of 100.
constexpr ULONG EncoderByteRate(ULONG averageBytesPerSecond) { return (averageBytesPerSecond + 50) / 100 * 100; }

class CEncoderProperty : public CAttributeForwarder<CEncoderProperty, IEncoderProperty> {
 public:
  static constexpr const char16_t* kClassName = u"CEncoderProperty";

  // Keeps the writer and reads its formats; AttrAllFormatsFlagged tells whether every format
  // is lossless (also with none). BO_E_INVALIDARG for a null writer; a failing GetFormatCount
  // or GetFormat is answered.
  HRESULT Initialize(IAudioFileWriter* writer);

  HRESULT GetWriterString1(char16_t** text) override;
  HRESULT GetWriterString3(char16_t** text) override;
  HRESULT GetChannelCounts(ULONG* count, ULONG** list) override;
  HRESULT GetSampleRates(ULONG* count, ULONG** list) override;
  HRESULT GetBitRates(ULONG channels, ULONG sampleRate, ULONG sampleSize, BOOL variable, ULONG* count,
                      ULONG** list) override;
  HRESULT GetSampleSizes(ULONG* count, ULONG** list) override;
  HRESULT GetFixedValues(ULONG* count, ULONG** list) override;
  HRESULT GetVbrValues(ULONG* count, ULONG** list) override;

  const std::vector<EncoderFormat>& Formats() const { return m_formats; }

 private:
  // Hands out values through Alloc; an empty list gives count 0 and a null list.
  HRESULT HandOut(const std::vector<ULONG>& values, ULONG* count, ULONG** list);
  HRESULT WriterString(ULONG id, char16_t** text);

  InterfacePtr<IAudioFileWriter> m_writer;
  std::vector<EncoderFormat> m_formats;
};

class CAudioEncoderCollection : public CAttributeForwarder<CAudioEncoderCollection, IAudioEncoderCollection> {
 public:
  static constexpr const char16_t* kClassName = u"CAudioEncoderCollection";

  // Makes the codec module (CLSID_CodecMain3) and builds the items from it.
  HRESULT Initialize(ULONG* count) override;
  HRESULT GetItem(ULONG index, IEncoderProperty** out) override;
  HRESULT CreateEncoder(ULONG index, IAudioEncoder** out) override;

  // Builds the items from a codec module: the earlier items go first. A writer that cannot be
  // made ends the list there.
  HRESULT InitializeFrom(IAudioCodecManager* codec, ULONG* count);

 private:
  std::mutex m_lock;
  InterfacePtrVector<CEncoderProperty> m_properties;
  std::vector<ULONG> m_writerNumbers;
};

/*
 * Lists the codec manager's file writers, describes what formats each offers and creates encoders
 * for them. InitializeFrom builds one CEncoderProperty per writer, whose Initialize copies the
 * writer's formats into m_formats; the list getters then answer from that copy without asking the
 * writer again. The collection keeps properties and writer numbers in two vectors with matching
 * indexes, replaced together under m_lock, so an index from GetItem also serves CreateEncoder
 * until the next initialization.
 */
#include "audio/AudioEncoderCollection.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "audio/AudioEncoder.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

// --- property ---

HRESULT CEncoderProperty::Initialize(IAudioFileWriter* writer) {
  if (!writer) return BO_E_INVALIDARG;
  m_writer.Assign(writer);
  ULONG count = 0;
  if (HRESULT hr = writer->GetFormatCount(&count); hr != BO_OK) return hr;
  ULONG lossless = 0;
  for (ULONG i = 0; i < count; ++i) {
    CodecFormatRecord record{};
    AllocatorBlock<char16_t> name(writer);
    if (HRESULT hr = writer->GetFormat(i, &record, name.Put()); hr != BO_OK) return hr;
    EncoderFormat format{record.channels,
                         record.framesPerSecond,
                         EncoderByteRate(record.avgBytesPerSecond),
                         record.bitsPerSample,
                         (record.flags & kCodecFormatVariable) != 0,
                         name ? std::u16string(name.Get()) : std::u16string(),
                         (record.flags & kCodecFormatLossless) != 0};
    if (format.lossless) ++lossless;
    m_formats.push_back(std::move(format));
  }
  // The flag is set when no format lacks the lossless mark, which also holds for a writer with no
  // formats (0 == 0).
  return SetBool(AttrAllFormatsFlagged, lossless == count);
}

HRESULT CEncoderProperty::WriterString(ULONG id, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  return m_writer->GetString(id, text);
}

HRESULT CEncoderProperty::GetWriterString1(char16_t** text) { return WriterString(AttrWriterName, text); }

HRESULT CEncoderProperty::GetWriterString3(char16_t** text) { return WriterString(AttrWriterExtension, text); }

// An empty result is a success with a count of 0 and a null list. Otherwise the values are copied
// into a block from Alloc to which this object keeps no pointer, so releasing it falls to the
// caller. *count is set last, so a failed allocation leaves 0 and null.
HRESULT CEncoderProperty::HandOut(const std::vector<ULONG>& values, ULONG* count, ULONG** list) {
  *count = 0;
  *list = nullptr;
  if (values.empty()) return BO_OK;
  auto* block = static_cast<ULONG*>(Alloc(static_cast<ULONG>(values.size() * sizeof(ULONG))));
  if (!block) return BO_E_OUTOFMEMORY;
  std::memcpy(block, values.data(), values.size() * sizeof(ULONG));
  *list = block;
  *count = static_cast<ULONG>(values.size());
  return BO_OK;
}

namespace {

// The candidates that some format has in its field, in the candidates' order.
std::vector<ULONG> Present(std::span<const ULONG> candidates, const std::vector<EncoderFormat>& formats,
                           ULONG EncoderFormat::*field) {
  std::vector<ULONG> values;
  // Walking the candidates rather than the formats removes duplicates and fixes the order: formats
  // at 48000, 44100 and 44100 yield each rate once. A format value that is not among the
  // candidates is not reported.
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(values), [&](ULONG candidate) {
    return std::any_of(formats.begin(), formats.end(), [&](const EncoderFormat& f) { return f.*field == candidate; });
  });
  return values;
}

}  // namespace

HRESULT CEncoderProperty::GetChannelCounts(ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  // The candidates run from 0 to kEncoderChannelLimit - 1, so a format with as many channels as
  // the limit is not listed.
  std::vector<ULONG> candidates(kEncoderChannelLimit);
  for (ULONG i = 0; i < kEncoderChannelLimit; ++i) candidates[i] = i;
  return HandOut(Present(candidates, m_formats, &EncoderFormat::channels), count, list);
}

HRESULT CEncoderProperty::GetSampleRates(ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  return HandOut(Present(kEncoderSampleRates, m_formats, &EncoderFormat::sampleRate), count, list);
}

HRESULT CEncoderProperty::GetSampleSizes(ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  return HandOut(Present(kEncoderSampleSizes, m_formats, &EncoderFormat::sampleSize), count, list);
}

HRESULT CEncoderProperty::GetBitRates(ULONG channels, ULONG sampleRate, ULONG sampleSize, BOOL variable,
                                      ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  *count = 0;
  *list = nullptr;
  // One slot per thousand bytes per second; a later format of the same thousand replaces an
  // earlier one.
  std::vector<ULONG> slots(kEncoderByteRateSlots, 0);
  bool any = false;
  for (const EncoderFormat& f : m_formats) {
    if (f.channels != channels || f.sampleRate != sampleRate || f.sampleSize != sampleSize ||
        f.variable != (variable != 0)) {
      continue;
    }
    ULONG k = f.byteRate / 1000;
    // A zero slot means empty, so a byte rate of 0 cannot be stored, and rates beyond the last
    // slot are left out. Rates of 16000 and then 16500 share slot 16, so only the second survives
    // and is listed as 132000 bits per second.
    if (k >= kEncoderByteRateSlots || f.byteRate == 0) continue;
    slots[k] = f.byteRate;
    any = true;
  }
  // Unlike the other lists, having no match is an error here: the caller named a combination that
  // no usable format has.
  if (!any) return BO_E_INVALIDARG;
  std::vector<ULONG> rates;
  // Going through the slots in order returns the rates ascending, whatever order the writer listed
  // its formats in.
  for (ULONG byteRate : slots) {
    if (byteRate) rates.push_back(8 * byteRate);
  }
  return HandOut(rates, count, list);
}

HRESULT CEncoderProperty::GetFixedValues(ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  return HandOut({kEncoderFixedValue}, count, list);
}

HRESULT CEncoderProperty::GetVbrValues(ULONG* count, ULONG** list) {
  if (!count || !list) return BO_E_INVALIDARG;
  bool variable = std::any_of(m_formats.begin(), m_formats.end(), [](const EncoderFormat& f) { return f.variable; });
  // The list holds a single 1 if some format is variable; otherwise it is empty, which HandOut
  // still reports as a success.
  return HandOut(variable ? std::vector<ULONG>{1} : std::vector<ULONG>{}, count, list);
}

// --- collection ---

HRESULT CAudioEncoderCollection::Initialize(ULONG* count) {
  if (!count) return BO_E_INVALIDARG;
  *count = 0;
  InterfacePtr<IAudioCodecManager> codec;
  HRESULT hr = BoCreate<IAudioCodecManager>(CLSID_CodecMain3, codec.Put());
  // The pointer decides whether there is a codec manager; hr is only logged, and the caller gets
  // BO_E_NOCODEC whatever it was.
  if (!codec) {
    LogLevel0(u"BoCreateInstance(CLSID_CodecMain3) failed, retVal = 0x%x", hr);
    return BO_E_NOCODEC;
  }
  return InitializeFrom(codec.Get(), count);
}

// The new items are built without the lock, so GetItem and CreateEncoder are not held up by codec
// calls. A failed writer count is treated as 0. A writer that fails ends the loop but keeps those
// before it: if number 3 of 5 fails, items 0 to 2 remain and the result is BO_OK. Only running out
// of memory returns early, leaving the previous collection in place.
HRESULT CAudioEncoderCollection::InitializeFrom(IAudioCodecManager* codec, ULONG* count) {
  if (!count || !codec) return BO_E_INVALIDARG;
  *count = 0;
  ULONG writers = 0;
  if (codec->GetWriterCount(&writers) != BO_OK) writers = 0;
  if (writers == 0) LogLevel0(u"no codecs found on the system");
  // A later call counts anew: the items are built afresh, never appended to the earlier ones.
  InterfacePtrVector<CEncoderProperty> properties;
  std::vector<ULONG> numbers;
  for (ULONG i = 0; i < writers; ++i) {
    InterfacePtr<IAudioFileWriter> writer;
    if (codec->CreateFile(i, writer.Put()) != BO_OK || !writer) break;
    InterfacePtr<CEncoderProperty> property;
    HRESULT hr = MakeObject<CEncoderProperty>(property.Put(), writer.Get());
    if (hr == BO_E_OUTOFMEMORY) return hr;
    if (hr != BO_OK) break;
    properties.push_back(std::move(property));
    numbers.push_back(i);
  }
  std::lock_guard guard(m_lock);
  m_properties = std::move(properties);
  m_writerNumbers = std::move(numbers);
  *count = static_cast<ULONG>(m_properties.size());
  return BO_OK;
}

HRESULT CAudioEncoderCollection::GetItem(ULONG index, IEncoderProperty** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  std::lock_guard guard(m_lock);
  if (index >= m_properties.size()) return BO_E_INVALIDARG;
  // The reference is added under the lock, since a concurrent InitializeFrom could otherwise
  // release the item before the caller owns it.
  m_properties[index]->AddRef();
  *out = m_properties[index].Get();
  return BO_OK;
}

HRESULT CAudioEncoderCollection::CreateEncoder(ULONG index, IAudioEncoder** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  ULONG writer = 0;
  {
    std::lock_guard guard(m_lock);
    if (index >= m_writerNumbers.size()) return BO_E_INVALIDARG;
    // Only the number is copied under the lock, which is released before the encoder is made. The
    // encoder gets that number and not the property, so replacing the collection later does not
    // affect it.
    writer = m_writerNumbers[index];
  }
  InterfacePtr<CAudioEncoder> encoder;
  if (HRESULT hr = MakeObject<CAudioEncoder>(encoder.Put(), writer); hr != BO_OK) return hr;
  *out = encoder.Detach();
  return BO_OK;
}

#include "DataOutputCallback.h"

#include "audio/AudioUnits.h"
#include "platform/Apartment.h"
#include "runtime/AttributeIds.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/Log.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {

// Strings of a tag block that become tags, in the order they are passed on.
constexpr ULONG kTagStrings[] = {ATTR_TITLE,    ATTR_ARTIST_PERFORMER, AttrCdTextExtraText1, ATTR_GENRE_INFORMATION,
                                 ATTR_COMPOSER, ATTR_SONG_WRITER,      ATTR_CD_TEXT_MESSAGE, AttrCdTextExtraText14};
// Numbers of a tag block that become tags when they are not 0.
constexpr ULONG kTagNumbers[] = {AttrTagValue1, AttrTagValue3, AttrTagValue2, ATTR_TRACK_NUMBER};

// The reader's state: BO_S_RUNNING while its run goes on.
HRESULT SenderState(IBoUnknown* sender) {
  InterfacePtr<IEngineReader> reader;
  if (!sender || sender->QueryInterface(IEngineReader::kIid, reader.PutVoid()) != BO_OK || !reader) {
    return BO_E_INVALIDARG;
  }
  return reader->Run(0);
}

}  // namespace

EncodeRequest ReadEncodeRequest(IAttributeContainer* encoder) {
  return {encoder->GetLong(AttrEncoderChannels), encoder->GetLong(AttrEncoderSampleRate),
          encoder->GetLong(AttrEncoderBitRate), encoder->GetLong(AttrEncoderSampleBits),
          encoder->GetLong(AttrEncoderVariableBitRate) != 0};
}

std::optional<ULONG> ChooseEncoderFormat(const std::vector<EncoderFormatRecord>& formats, const EncodeRequest& request) {
  // Compared as signed 32-bit values, the bit rates in bits per second.
  const auto requested = static_cast<int32_t>(request.bitRate);
  int32_t previous = 0;
  for (ULONG i = 0; i < formats.size(); ++i) {
    const EncoderFormatRecord& f = formats[i];
    if (f.channels != request.channels || f.sampleRate != request.sampleRate || f.sampleSize != request.sampleSize) {
      continue;
    }
    const auto rate = static_cast<int32_t>(800u * ((f.averageBytesPerSecond + 50) / 100));
    if (rate == requested) return i;
    if (request.variable && requested > rate && (previous <= rate || requested <= previous)) return i;
    previous = rate;
  }
  return std::nullopt;
}

HRESULT CDataOutputCallback::BeginData(IBoUnknown* sender, ULONG) {
  // S_FALSE (already in this kind of apartment) and RPC_E_CHANGED_MODE (in the other kind)
  // let the thread use objects as well as S_OK; only an enter that counted is left again.
  HRESULT entered = plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
  if (entered != S_OK && entered != S_FALSE && entered != RPC_E_CHANGED_MODE) return Fail(BO_E_GENERIC);
  m_entered = entered != RPC_E_CHANGED_MODE;
  LogLevel2(u"CDataOutputCallback::BeginData = 0x%x", SenderState(sender));

  m_spCodecMain.Release();
  BoCreate<IAudioCodecManager>(CLSID_CodecMain3, m_spCodecMain.Put());
  if (!m_spCodecMain) return Fail(BO_E_NOCODEC);
  InterfacePtr<IAttributeContainer> senderAttributes;
  if (sender) sender->QueryInterface(IAttributeContainer::kIid, senderAttributes.PutVoid());
  m_bytesPerBlock = senderAttributes ? senderAttributes->GetLong(ATTR_ACCESS_MODE) : 0;
  if (m_bytesPerBlock == 0) m_bytesPerBlock = kAudioBlockBytes;

  m_spWriter.Release();
  if (HRESULT hr = m_spCodecMain->CreateFile(m_writerNumber, m_spWriter.Put()); hr != BO_OK || !m_spWriter) {
    LogLevel0(u"CDataOutputCallback::BeginData m_spCodecMain->CreateFile failed, hr = 0x%x, filename = %s", hr,
              m_run->outputPath.c_str());
    return Fail(BO_E_WRITEFAILED);
  }

  const EncodeRequest request = ReadEncodeRequest(m_run->encoder.Get());
  ULONG count = 0;
  if (m_spWriter->GetFormatCount(&count) != BO_OK) count = 0;
  std::vector<EncoderFormatRecord> formats;
  for (ULONG i = 0; i < count; ++i) {
    CodecFormatRecord record{};
    AllocatorBlock<char16_t> name(m_spWriter.Get());
    if (m_spWriter->GetFormat(i, &record, name.Put()) != BO_OK) break;
    formats.push_back({record.channels, record.framesPerSecond, record.avgBytesPerSecond, record.bitsPerSample});
  }
  std::optional<ULONG> format = ChooseEncoderFormat(formats, request);
  if (!format) {
    LogLevel0(u"CDataOutputCallback::BeginData can't find requested format, channels = %d, \t\t\t\t\t   sampleRate = "
              u"%d, bitRate = %d, sampleSize = %d, bVBR = %d",
              request.channels, request.sampleRate, request.bitRate, request.sampleSize, request.variable ? 1 : 0);
    if (formats.empty()) return Fail(BO_E_INVALIDARG);
    format = 0;
  }
  if (m_spWriter->SetFileFormatByIndex(*format) != BO_OK) {
    LogLevel0(u"CDataOutputCallback::BeginData m_spWriter->SetFileFormatByIndex failed, index = %d", *format);
    return Fail(BO_E_INVALIDARG);
  }
  if (HRESULT hr = m_spWriter->SetAudioFormat(kChannels, kSampleRate, kBitsPerSample / 8); hr != BO_OK) {
    LogLevel0(u"CDataOutputCallback::BeginData SetAudioFormat failed, hr = 0x%x, channels = %d, \t\t\t\t\t\t\t   "
              u"sampleRate = %d, sampleSize = %d, bVBR = %d",
              hr, request.channels, request.sampleRate, request.sampleSize, request.variable ? 1 : 0);
    return Fail(BO_E_INVALIDARG);
  }
  if (!m_run->tagBlocks.empty()) AddTags();

  m_run->progress->GetPartialProgress(0, m_partial.Put());
  HRESULT result = m_spWriter->OpenFile(m_run->outputPath.c_str(), kWriterCreateAlways);
  m_run->progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kEncoderPhaseWriting);
  if (result != BO_OK) return Fail(result);
  m_open = true;
  return BO_OK;
}

void CDataOutputCallback::AddTags() {
  InterfacePtr<IAttributeContainer> tags;
  if (m_spWriter->GetTagContainer(tags.Put()) != BO_OK || !tags) return;
  for (const auto& block : m_run->tagBlocks) {
    for (ULONG id : kTagStrings) {
      // An empty text is no tag.
      if (auto text = ReadString(block.Get(), id); text && !text->empty()) tags->SetString(id, text->c_str());
    }
    for (ULONG id : kTagNumbers) {
      if (ULONG value = block->GetLong(id); value != 0) tags->SetLong(id, value);
    }
    m_spWriter->AddTags(tags.Get());
  }
}

HRESULT CDataOutputCallback::PushData(IBoUnknown* sender, ULONG, const BYTE* buffer, ULONG blocks) {
  if (HRESULT state = SenderState(sender); state != BO_S_RUNNING) {
    LogLevel2(u"CDataOutputCallback::PushData lStatus = 0x%x", state);
    return Fail(state);
  }
  if (m_run->progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED)) {
    LogLevel2(u"CDataOutputCallback::PushData operation got canceled");
    return Fail(BO_E_CANCELLED);
  }
  // A failed BeginData leaves no open file: the reader stops at this answer.
  if (!m_open) return m_status != BO_OK ? m_status : BO_E_NOTREADY;
  const ULONG frames = static_cast<ULONG>(static_cast<ULONGLONG>(m_bytesPerBlock) * blocks / 4);
  ULONG written = 0;
  HRESULT hr = m_spWriter->Write(buffer, frames, &written);
  // A write that fails or takes less than it was given ends the run: the file would lose audio.
  if (hr != BO_OK) return Fail(hr);
  if (written != frames) return Fail(BO_E_WRITEFAILED);
  if (m_partial) {
    m_partial->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, m_partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS) + blocks);
  }
  return BO_OK;
}

HRESULT CDataOutputCallback::EndData(IBoUnknown* sender, ULONG) {
  LogLevel2(u"CDataOutputCallback::EndData = 0x%x", SenderState(sender));
  if (m_spWriter) {
    // Only a whole file is closed, which puts it in place under its name; a cancelled or
    // failed one is dropped with the writer, which removes what it wrote.
    if (m_open && m_status == BO_OK) {
      if (HRESULT hr = m_spWriter->CloseFile(); hr != BO_OK) Fail(hr);
    }
    m_open = false;
    m_spWriter.Release();
  }
  m_partial.Release();
  if (m_entered) plat::CoUninitialize();
  m_entered = false;
  if (m_status != BO_OK) m_run->progress->AddError(m_status, nullptr);
  return BO_OK;
}

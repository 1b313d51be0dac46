/*
 * Implements the codec module's objects on top of the PCM decoder and the file writers. The
 * manager makes decoders, and writers by number. A decoder is opened on a path, copies the file's
 * tags into its own attributes and then serves seeks and reads counted in frames. A writer gets
 * its format and tags first, because OpenFile passes them on just once; it then takes frames
 * through Write and is ended by CloseFile, which moves the finished file into place.
 */
#include "CodecObjects.h"

#include <cstring>

#include "runtime/PrivateAttributeIds.h"
#include "platform/Text.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"
#include "runtime/Units.h"

namespace {

// The only PCM form the module delivers and takes: CD-DA.
bool IsCdDaFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) {
  return channels == 2 && framesPerSecond == kSampleRate && bytesPerSample == 2;
}

// Tags by sndfile string id and the attribute that carries each.
constexpr std::pair<int, ULONG> kTagAttributes[] = {
    {1 /* SF_STR_TITLE */, ATTR_TITLE},         {4 /* SF_STR_ARTIST */, ATTR_ARTIST_PERFORMER},
    {7 /* SF_STR_ALBUM */, AttrCdTextExtraText1},      {0x10 /* SF_STR_GENRE */, ATTR_GENRE_INFORMATION},
    {5 /* SF_STR_COMMENT */, ATTR_CD_TEXT_MESSAGE}, {2 /* SF_STR_COPYRIGHT */, AttrCdTextExtraText14},
};
// These two tags are texts that hold numbers, so they stay out of the table above and are parsed
// and stored with SetLong.
constexpr int kSfStrDate = 6;
constexpr int kSfStrTrackNumber = 9;

// AddTags copies just the attributes listed here and in kTagNumberIds; whatever else a caller's
// container holds is ignored.
constexpr ULONG kTagTextIds[] = {ATTR_TITLE,       ATTR_ARTIST_PERFORMER,      AttrCdTextExtraText1,    ATTR_GENRE_INFORMATION,
                                 ATTR_COMPOSER,    ATTR_SONG_WRITER,     ATTR_CD_TEXT_MESSAGE, AttrCdTextExtraText14};
constexpr ULONG kTagNumberIds[] = {AttrTagValue1, AttrTagValue2, AttrTagValue3, ATTR_TRACK_NUMBER};

}  // namespace

// --- main object ---

void* CCodecManager::Alloc(ULONG bytes) { return SharedAlloc(bytes); }

HRESULT CCodecManager::Free(void* p) { return SharedFree(p); }

// The decoder handed out is not open yet: path is only checked for being non-empty here, and the
// file is opened by CCodecDecoder::Open.
HRESULT CCodecManager::GetDecoder(const char16_t* path, IAudioDecoder** decoder) {
  if (!decoder) return BO_E_INVALIDARG;
  *decoder = nullptr;
  if (!path || !*path) return BO_E_INVALIDARG;
  InterfacePtr<CCodecDecoder> made;
  HRESULT hr = MakeObject<CCodecDecoder>(made.Put());
  if (hr == BO_OK) *decoder = made.Detach();
  return hr;
}

HRESULT CCodecManager::GetWriterCount(ULONG* count) {
  if (!count) return BO_E_INVALIDARG;
  *count = kWriterKindCount;
  return BO_OK;
}

HRESULT CCodecManager::CreateFile(ULONG writer, IAudioFileWriter** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  // Writers are numbered by the WriterKind values 0 to 3, so 4 gives BO_E_NOTFOUND. The check has
  // to come before the cast below, which would turn any number into a WriterKind.
  if (writer >= kWriterKindCount) return BO_E_NOTFOUND;
  InterfacePtr<CCodecFileWriter> made;
  HRESULT hr = MakeObject<CCodecFileWriter>(made.Put(), static_cast<WriterKind>(writer));
  if (hr == BO_OK) *out = made.Detach();
  return hr;
}

// --- decoder ---

HRESULT CCodecDecoder::Open(const char16_t* path, ULONG) {
  std::lock_guard guard(m_lock);
  if (!path || !*path) return BO_E_WRITEFAILED;
  if (HRESULT hr = m_decoder.Open(path); hr != BO_OK) return hr;
  const auto& tags = m_decoder.Tags();
  for (auto [sf, id] : kTagAttributes) {
    // A tag the file lacks leaves its attribute untouched; it is not set to an empty text.
    if (auto it = tags.find(sf); it != tags.end()) SetString(id, plat::Utf8ToUtf16(it->second).c_str());
  }
  if (auto it = tags.find(kSfStrTrackNumber); it != tags.end()) {
    SetLong(ATTR_TRACK_NUMBER, plat::ParseULong(plat::Utf8ToUtf16(it->second)));
  }
  if (auto it = tags.find(kSfStrDate); it != tags.end()) {
    SetLong(AttrTagValue1, plat::ParseULong(plat::Utf8ToUtf16(it->second)));
  }
  return BO_OK;
}

// Moves to base + frames. From the end of a file of 1000 frames, an offset of -100 gives the
// target 900. A negative target is refused before the decoder moves, so the old position stays.
HRESULT CCodecDecoder::Seek(ULONG origin, LONGLONG frames, LONGLONG* position) {
  std::lock_guard guard(m_lock);
  if (!m_decoder.IsOpen()) return BO_E_NOTREADY;
  LONGLONG base = 0;
  switch (origin) {
    case kSeekFromStart: base = 0; break;
    case kSeekFromCurrent: base = static_cast<LONGLONG>(m_decoder.Position()); break;
    case kSeekFromEnd: base = static_cast<LONGLONG>(m_decoder.Length()); break;
    default: return BO_E_INVALIDARG;
  }
  LONGLONG target = base + frames;
  if (target < 0) return BO_E_INVALIDARG;
  // An offset of 0 from the current position only asks where the decoder stands, so the decoder's
  // own Seek is left out and just the position is reported.
  if (!(origin == kSeekFromCurrent && frames == 0)) {
    if (HRESULT hr = m_decoder.Seek(static_cast<ULONGLONG>(target)); hr != BO_OK) return hr;
  }
  if (position) *position = static_cast<LONGLONG>(m_decoder.Position());
  return BO_OK;
}

HRESULT CCodecDecoder::Read(BYTE* buffer, ULONG frames, ULONG* delivered, BYTE* flag) {
  std::lock_guard guard(m_lock);
  if (!buffer || !delivered) return BO_E_INVALIDARG;
  HRESULT hr = m_decoder.Read(reinterpret_cast<int16_t*>(buffer), frames, delivered);
  // The flag becomes 1 as soon as the position reaches the length, so the read that delivers the
  // last frames can already carry it. It is set whatever the result of the read.
  if (flag) *flag = m_decoder.Position() >= m_decoder.Length() ? 1 : 0;
  return hr;
}

HRESULT CCodecDecoder::GetLength(LONGLONG* frames) {
  std::lock_guard guard(m_lock);
  if (!frames) return BO_E_INVALIDARG;
  if (!m_decoder.IsOpen()) return BO_E_NOTREADY;
  *frames = static_cast<LONGLONG>(m_decoder.Length());
  return BO_OK;
}

HRESULT CCodecDecoder::Close() {
  std::lock_guard guard(m_lock);
  m_decoder.Close();
  return BO_OK;
}

HRESULT CCodecDecoder::SetOutputFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) {
  // Nothing is set up or stored: the call only answers whether the wanted form is the one Read
  // delivers.
  return IsCdDaFormat(channels, framesPerSecond, bytesPerSample) ? BO_OK : BO_E_INVALIDARG;
}

// --- writer ---

CCodecFileWriter::CCodecFileWriter(WriterKind kind) : m_kind(kind) {
  SetString(AttrWriterName, WriterName(kind));
  SetString(AttrWriterExtension, WriterExtension(kind));
}

// A writer released without CloseFile gives up its unfinished file here.
CCodecFileWriter::~CCodecFileWriter() { Abandon(); }

void CCodecFileWriter::Abandon() {
  if (m_open) {
    // The writer goes before the output, because it was opened on the file that m_output owns.
    m_writer.reset();
    m_output.Abandon();
  }
  m_open = false;
}

HRESULT CCodecFileWriter::GetFormatCount(ULONG* count) {
  if (!count) return BO_E_INVALIDARG;
  *count = static_cast<ULONG>(WriterFormats(m_kind).size());
  return BO_OK;
}

HRESULT CCodecFileWriter::GetFormat(ULONG index, CodecFormatRecord* record, char16_t** name) {
  // Both outputs are optional, so a caller can ask for the record or the name alone. The list is
  // fixed by m_kind, which does not change, so no lock is taken.
  const auto& formats = WriterFormats(m_kind);
  if (index >= formats.size()) return BO_E_INVALIDARG;
  const WriterFormat& f = formats[index];
  if (record) {
    std::memset(record, 0, sizeof(*record));
    // The tag is the format's index in the list, the same number SetFileFormatByIndex takes.
    record->formatTag = index;
    record->size = sizeof(*record);
    record->channels = static_cast<WORD>(f.channels);
    record->framesPerSecond = f.rate;
    // A format of 128 kbps gives 128 * 125 = 16000 bytes a second; PCM with 44100 Hz, 2 channels
    // and 16 bits gives 44100 * 2 * 16 / 8 = 176400.
    record->avgBytesPerSecond = f.AverageBytesPerSecond();
    record->blockAlign = static_cast<WORD>(f.channels * f.bits / 8);
    record->bitsPerSample = static_cast<WORD>(f.bits);
    record->flags = static_cast<BYTE>((f.variable ? kCodecFormatVariable : 0) | (f.lossless ? kCodecFormatLossless : 0));
  }
  if (name) {
    std::u16string text = WriterFormatName(m_kind, f);
    // The extra character is the ending zero, which c_str() supplies for the copy: a name of 4
    // characters takes 10 bytes.
    size_t bytes = (text.size() + 1) * sizeof(char16_t);
    *name = static_cast<char16_t*>(Alloc(static_cast<ULONG>(bytes)));
    if (!*name) return BO_E_OUTOFMEMORY;
    std::memcpy(*name, text.c_str(), bytes);
  }
  return BO_OK;
}

HRESULT CCodecFileWriter::SetFileFormatByIndex(ULONG index) {
  std::lock_guard guard(m_lock);
  // Checking the index here lets OpenFile use m_format without a test of its own. A change is
  // refused while a file is open, since its writer already has its format.
  if (index >= WriterFormats(m_kind).size() || m_open) return BO_E_INVALIDARG;
  m_format = index;
  return BO_OK;
}

HRESULT CCodecFileWriter::SetAudioFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) {
  return IsCdDaFormat(channels, framesPerSecond, bytesPerSample) ? BO_OK : BO_E_INVALIDARG;
}

HRESULT CCodecFileWriter::GetTagContainer(IAttributeContainer** tags) {
  if (!tags) return BO_E_INVALIDARG;
  *tags = nullptr;
  InterfacePtr<CAttributeContainerConcreate> made;
  HRESULT hr = MakeObject<CAttributeContainerConcreate>(made.Put());
  if (hr == BO_OK) *tags = made.Detach();
  return hr;
}

// Calls add up: a later container replaces the tags it has a value for and leaves the rest. Empty
// texts and the number 0 count as absent, so they cannot clear a tag set before. Tags reach a file
// only if they are added before OpenFile.
HRESULT CCodecFileWriter::AddTags(IAttributeContainer* tags) {
  if (!tags) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  for (ULONG id : kTagTextIds) {
    auto text = ReadString(tags, id);
    if (text && !text->empty()) m_tags.texts[id] = std::move(*text);
  }
  for (ULONG id : kTagNumberIds) {
    if (ULONG value = tags->GetLong(id); value != 0) m_tags.numbers[id] = value;
  }
  return BO_OK;
}

// The file is written under a temporary name beside its final one and renamed over it when it
// is complete, so a failed or abandoned run never leaves half a file under the final name.
HRESULT CCodecFileWriter::OpenFile(const char16_t* path, ULONG) {
  std::lock_guard guard(m_lock);
  if (m_open) return BO_E_NOTREADY;
  // Begin must succeed before the writer is made, because the writer is opened on the file it
  // provides.
  if (!path || !*path || m_output.Begin(path) != 0) return BO_E_WRITEFAILED;
  m_writer = MakePcmFileWriter(m_kind);
  HRESULT hr = m_writer->Open(&m_output.File(), WriterFormats(m_kind)[m_format], m_tags);
  // m_open is still false here, so this class's Abandon() would do nothing; the steps are undone
  // directly, in the same order.
  if (hr != BO_OK) {
    m_writer.reset();
    m_output.Abandon();
    return hr;
  }
  m_open = true;
  return BO_OK;
}

// A frame is 4 bytes, two samples of 16 bits, so 588 frames need a buffer of 2352 bytes. The count
// reported is all or nothing: frames on success, 0 on failure. A null buffer is accepted with 0
// frames.
HRESULT CCodecFileWriter::Write(const BYTE* buffer, ULONG frames, ULONG* written) {
  std::lock_guard guard(m_lock);
  if (written) *written = 0;
  if (!m_open) return BO_E_NOTREADY;
  if (!buffer && frames) return BO_E_INVALIDARG;
  HRESULT hr = m_writer->Write(reinterpret_cast<const int16_t*>(buffer), frames);
  if (hr == BO_OK && written) *written = frames;
  return hr;
}

HRESULT CCodecFileWriter::CloseFile() {
  std::lock_guard guard(m_lock);
  if (!m_open) return BO_E_NOTREADY;
  // Finish completes the contents, then the writer is dropped, and only then may Commit rename the
  // file. After a failed Finish there is no Commit, so the final name is not touched.
  HRESULT hr = m_writer->Finish();
  m_writer.reset();
  m_open = false;
  if (hr == BO_OK && m_output.Commit() != 0) hr = BO_E_WRITEFAILED;
  // This runs on success and failure alike. As m_open is already false, OpenFile may be called
  // again whatever the result was.
  m_output.Abandon();
  return hr;
}

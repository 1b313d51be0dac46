// The caching of the audio sources the plan chose, disc record by disc record: tracks of audio
// CDs are read by the engine's disc track reader into WAV files, audio files on data discs and
// removable media are copied; each cached source then reads its copy.
//
// A track's file lies directly in the cache folder, named by the disc's signature (signed
// decimal) and the track ("42_Track05.wav"), so tracks of two discs never share a file. The
// copies of audio files lie in a folder of their own per record ("Audio<n>\"), so two discs
// read from one drive that hold a file at the same path keep their own bytes. The disc in the
// drive is checked before each source, also when the device cannot be taken.
//
// Threads: the project's worker (PrepareCache); the job threads use the track reading too.
#include <cstdio>
#include <string>

#include "CacheCopySupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheManager.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"

namespace cache {

std::u16string TrackFileName(ULONG signature, ULONG trackNumber) {
  char name[48];
  std::snprintf(name, sizeof name, "%d_Track%.2u.wav", static_cast<int32_t>(signature), trackNumber);
  return plat::Utf8ToUtf16(name);
}

ULONG SourceTrackNumber(IAttributeContainer* source) { return source->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC) + 1; }

HRESULT ReadTrackToWave(IDevice* device, ULONG trackNumber, const std::u16string& path, IProgress* progress) {
  InterfacePtr<IDisc> disc;
  HRESULT hr = device->GetDiscInfo(disc.Put());
  if (hr == BO_OK && !disc) hr = BO_E_WRONGDISC;
  InterfacePtr<IBoUnknown> object;
  if (hr == BO_OK) hr = disc->CreateDiscObject(kReaderObjectKind, object.Put());
  InterfacePtr<IEngineReader> reader;
  if (hr == BO_OK) hr = reader.QueryFrom(object);
  if (hr != BO_OK) return hr;
  reader->SetLongArray(ATTR_TRACK_NUMBERS, &trackNumber, 1);
  reader->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  reader->SetString(ATTR_FILE_NAME, path.c_str());
  reader->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
  reader->SetBool(ATTR_USE_RIFF_HEADER, true);
  IProgress* slot = progress;  // with the progress re-used the reader keeps the caller's object
  hr = reader->PrepareRun(&slot);
  if (hr == BO_OK) hr = reader->Run(0xFFFFFFFFu);
  return hr;
}

std::u16string SourceStreamPath(ISourceStream* source) {
  char16_t* path = nullptr;
  if (source->GetStreamPath(&path) != BO_OK || !path) return {};
  std::u16string text(path);
  SharedFree(path);
  return text;
}

namespace {

constexpr ULONG kDataModeAudio = 10;

bool IsRedirected(ISourceStream* source) {
  bool redirected = false;
  source->IsRedirected(&redirected);
  return redirected;
}

}  // namespace

HRESULT CCacheManager::CacheAudioTracks() {
  if (m_progress) m_progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, 0x82);
  std::u16string cacheFolder;
  if (HRESULT hr = GetCacheFolder(&cacheFolder); hr != BO_OK) return hr;

  std::vector<size_t> present;
  for (size_t i = 0; i < m_audioRecords.size(); ++i) {
    const SourceDiscRecord& record = m_audioRecords[i];
    if (!record.mustCache) continue;
    const bool inDrive = record.signature != 0 ? SignatureInDrive(record.device.Get()) == record.signature
                                               : DriveHoldsLabel(record.driveLetter, record.volumeLabel);
    if (inDrive) present.push_back(i);
  }

  const auto failed = [](HRESULT hr) {
    LogLevel0(u"CacheManager: QueryMedia returned failure, retval=0x%x", hr);
    return hr;
  };

  for (CRecordOrder order(std::move(present), m_audioRecords.size()); !order.Done(); order.Next()) {
    SourceDiscRecord& record = m_audioRecords[order.Current()];
    if (!record.mustCache || record.done) continue;
    const std::u16string folder = u"Audio" + plat::Utf8ToUtf16(std::to_string(order.Current()));
    for (const InterfacePtr<ISourceStream>& source : m_sourcesToCache) {
      ULONG entry = 0;
      source->GetSourceNumber(&entry);
      if (m_progress) {
        m_progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, entry);
        m_progress->SetLong(ATTR_DATA_MODE, kDataModeAudio);
      }
      const WCHAR letter = SourceLetter(source.Get());
      const DWORD type = DriveTypeOf(letter);
      const bool cdTrack = source->GetBool(AttrIsCdTrack);
      if (IsRedirected(source.Get())) continue;

      if (record.signature != 0) {
        // An audio CD: its tracks only, read from the record's drive.
        if (!cdTrack || source->GetLong(ATTR_DISC_UNIQUE_SIGNATURE) != record.signature) continue;
        InterfacePtr<IDevice> device;
        m_engineRoot->GetDevice(letter, device.Put());
        if (!device || !IsSameDriveLetter(device.Get(), record.device.Get())) continue;
        if (HRESULT hr = TakeSourceDevice(device.Get()); hr != BO_OK) {
          FreeSourceDevice(device.Get(), false);
          return failed(hr);
        }
        HRESULT hr = BO_OK;
        for (;;) {
          hr = CheckMediaInTray(device.Get(), true, u"", record.signature, m_progress.Get());
          if (hr != BO_E_WRONGDISC) break;
          hr = PromptForSourceDisc(device.Get(), source.Get());
          if (hr != BO_OK) break;
          if (CancelRequested()) {
            hr = BO_E_CANCELLED;
            break;
          }
        }
        if (hr != BO_OK) {
          FreeSourceDevice(device.Get(), true);
          return failed(hr);
        }
        const ULONG number = SourceTrackNumber(source.Get());
        const std::u16string wave = cacheFolder + TrackFileName(record.signature, number);
        InterfacePtr<IAttributeContainer> partial;
        if (m_progress && m_progress->GetPartialProgress(entry, partial.Put()) == BO_OK && partial) {
          char name[16];
          std::snprintf(name, sizeof name, "Track%.2u", number);
          AddFileNameStringInProgress(plat::Utf8ToUtf16(name), partial.Get());
          partial->SetLong(ATTR_PROCESSED_LENGTH_IN_PERCENTAGE, partial->GetLong(ATTR_LENGTH_IN_BLOCKS));
        }
        hr = ReadTrackToWave(device.Get(), number, wave, m_progress.Get());
        FreeSourceDevice(device.Get(), true);
        if (hr == BO_OK) hr = source->OpenDecoder(wave.c_str());
        if (hr != BO_OK) {
          RemovePartialCopy(cacheFolder, wave);
          return hr;
        }
        continue;
      }

      // A labelled disc: audio files of that label.
      if (cdTrack) continue;
      const std::u16string label = ReadString(source.Get(), AttrSourceVolumeLabel).value_or(u"");
      if (!StrEqualNoCase(label, record.volumeLabel)) continue;
      const std::u16string sourcePath = SourceStreamPath(source.Get());
      InterfacePtr<IDevice> device;
      bool taken = false;
      if (type == plat::DRIVE_CDROM) {
        m_engineRoot->GetDevice(letter, device.Put());
        if (!device || !IsSameDriveLetter(device.Get(), record.device.Get())) continue;
        taken = TakeSourceDevice(device.Get()) == BO_OK;
      } else if (type != plat::DRIVE_REMOVABLE || UpperLetter(letter) != UpperLetter(record.driveLetter)) {
        continue;
      }
      HRESULT hr = BO_OK;
      while (!DriveHoldsLabel(letter, record.volumeLabel)) {
        hr = device ? PromptForSourceDisc(device.Get(), source.Get())
                    : QueryDataDisc(nullptr, LetterText(letter), 0, label);
        if (hr != BO_OK) {
          failed(hr);
          break;
        }
        if (CancelRequested()) break;
      }
      if (hr == BO_OK && CancelRequested()) hr = BO_E_CANCELLED;
      ULONGLONG size = 0;
      source->GetSizeInBytes(&size);
      std::u16string copyPath;
      if (hr == BO_OK) hr = MakeCopyPath(cacheFolder, folder, sourcePath, &copyPath);
      if (hr == BO_OK) hr = CacheFile(sourcePath, copyPath, cacheFolder, size, m_progress.Get());
      if (device) FreeSourceDevice(device.Get(), taken);
      if (hr == BO_OK) hr = source->OpenDecoder(copyPath.c_str());
      if (hr != BO_OK) {
        if (!copyPath.empty()) RemovePartialCopy(cacheFolder, copyPath);
        return hr;
      }
    }
    record.done = true;
  }
  return BO_OK;
}

}  // namespace cache

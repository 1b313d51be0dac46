// The plan of what must be cached and which discs must be asked for, and the sums of what
// will be copied.
//
// A source disc must be copied when the recording cannot read it while it writes: its drive
// is a target recorder of the project, another source disc must be read from the same drive,
// or the client asks for every source to be cached. A disc that need not be copied but is not
// in its drive is asked for once before the recording. Only sources on optical (CD-ROM type)
// and removable drives are considered; every other source is read where it is.
#include <optional>

#include "cache/CacheManager.h"

#include "LayoutWalk.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/SharedHelpers.h"

namespace cache {

namespace {

std::u16string RootOf(WCHAR letter) { return std::u16string(1, letter) + u":\\"; }

bool IsCachingDriveType(DWORD type) { return type == plat::DRIVE_CDROM || type == plat::DRIVE_REMOVABLE; }

WCHAR Upper(WCHAR letter) { return letter >= u'a' && letter <= u'z' ? letter - u'a' + u'A' : letter; }

bool IsFloppyLetter(WCHAR letter) { return Upper(letter) == u'A' || Upper(letter) == u'B'; }

// The same drive: by the devices' letters when both records have a device, else by letter.
bool SameDrive(const SourceDiscRecord& a, const SourceDiscRecord& b) {
  if (a.device && b.device) return IsSameDriveLetter(a.device.Get(), b.device.Get());
  return Upper(a.driveLetter) == Upper(b.driveLetter);
}

// The same disc: an audio CD by its signature, any other disc by its label, in the same drive.
bool SameDisc(const SourceDiscRecord& a, const SourceDiscRecord& b) {
  if (!SameDrive(a, b)) return false;
  if (a.signature != 0 || b.signature != 0) return a.signature == b.signature;
  return StrEqualNoCase(a.volumeLabel, b.volumeLabel);
}

// Compares a new record with those so far: the index of the one that is the same disc (or
// none); every other disc in the same drive and the new record become must-cache, and
// conflict is set.
std::optional<ULONG> MatchRecord(std::vector<SourceDiscRecord>& records, SourceDiscRecord& fresh, bool* conflict) {
  std::optional<ULONG> found;
  for (ULONG i = 0; i < records.size(); ++i) {
    SourceDiscRecord& record = records[i];
    if (SameDisc(record, fresh)) {
      if (!found) found = i;
    } else if (SameDrive(record, fresh)) {
      record.mustCache = fresh.mustCache = true;
      *conflict = true;
    }
  }
  return found;
}

bool DriveLabelIs(WCHAR letter, const std::u16string& label) {
  std::u16string current;
  if (GetDriveVolumeLabel(letter, &current) != BO_OK) return false;
  return StrEqualNoCase(current, label);
}

bool FileOpensForReading(const std::u16string& path) {
  plat::VolumeFile file;
  return file.Open(path);
}

ULONG DiscSignatureIn(IDevice* device) {
  if (!device) return 0;
  InterfacePtr<IDisc> disc;
  if (device->GetDiscInfo(disc.Put()) != BO_OK || !disc) return 0;
  return disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
}

std::u16string StringOf(IAttributeContainer* container, ULONG id) { return ReadString(container, id).value_or(u""); }

}  // namespace

bool CCacheManager::IsTargetDevice(IDevice* device) {
  if (!device || !m_project) return false;
  InterfacePtr<IDeviceCollection> collection;
  if (m_project->GetInterface(IDeviceCollection::kIid, 0, collection.PutVoid()) != BO_OK || !collection) return false;
  const ULONG count = collection->GetLong(ATTR_DEVICE_COUNT);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IDevice> target;
    if (collection->GetItem(i, target.Put()) == BO_OK && target && IsSameDriveLetter(target.Get(), device)) return true;
  }
  return false;
}

// --- audio sources ---

void CCacheManager::PlanAudioSources() {
  for (const InterfacePtr<ISourceStream>& source : EnumAudioSources()) {
    bool cached = false;
    source->IsRedirected(&cached);
    if (cached) continue;
    source->SetCacheIndex(kNoRecord);
    const WCHAR letter = static_cast<WCHAR>(source->GetLong(AttrSourceDrive) & 0xFFFF);
    if (!letter) continue;
    const DWORD type = plat::GetDriveType(RootOf(letter));
    if (!IsCachingDriveType(type)) continue;

    SourceDiscRecord fresh;
    fresh.driveLetter = letter;
    const bool cdTrack = source->GetBool(AttrIsCdTrack);
    if (cdTrack || type == plat::DRIVE_CDROM) m_engineRoot->GetDevice(letter, fresh.device.Put());
    fresh.volumeLabel = StringOf(source.Get(), AttrSourceVolumeLabel);
    if (cdTrack) {
      fresh.signature = source->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
      fresh.title = StringOf(source.Get(), AttrSourceExtraText1);
      fresh.artist = StringOf(source.Get(), AttrSourceArtist);
    }

    bool conflict = false;
    const std::optional<ULONG> found = MatchRecord(m_audioRecords, fresh, &conflict);
    if (conflict) m_audioCachingNeeded = true;
    if (found) {
      source->SetCacheIndex(*found);
      continue;
    }
    if (m_cacheAll) {
      fresh.mustCache = true;
      m_audioCachingNeeded = true;
    } else if (fresh.device && IsTargetDevice(fresh.device.Get())) {
      fresh.mustCache = true;
      m_audioCachingNeeded = true;
    }
    source->SetCacheIndex(static_cast<ULONG>(m_audioRecords.size()));
    if (!fresh.mustCache) {
      bool inDrive = false;
      if (cdTrack) {
        inDrive = DiscSignatureIn(fresh.device.Get()) == fresh.signature;
      } else {
        inDrive = DriveLabelIs(letter, fresh.volumeLabel);
        if (inDrive && type == plat::DRIVE_REMOVABLE && IsFloppyLetter(letter)) {
          AllocatorBlock<char16_t> path(source.Get());
          inDrive = source->GetStreamPath(path.Put()) == BO_OK && path && FileOpensForReading(path.Get());
        }
      }
      if (!inDrive) {
        fresh.mustPrompt = true;
        m_audioPromptNeeded = true;
      }
    }
    m_audioRecords.push_back(std::move(fresh));
  }
}

ULONGLONG CCacheManager::SumAudioBytes() {
  m_sourcesToCache.clear();
  ULONGLONG total = 0;
  for (const InterfacePtr<ISourceStream>& source : EnumAudioSources()) {
    bool cached = false;
    source->IsRedirected(&cached);
    ULONG record = kNoRecord;
    source->GetCacheIndex(&record);
    if (cached || record >= m_audioRecords.size() || !m_audioRecords[record].mustCache) continue;
    m_sourcesToCache.push_back(source);
    ULONGLONG bytes = 0;
    source->GetSizeInBytes(&bytes);
    total += bytes;
    if (source->GetBool(AttrIsCdTrack)) total += kWavHeaderBytes;
  }
  return total;
}

// --- layout-tree files ---


void CCacheManager::PlanLayoutFiles(IFolderNode* folder) {
  WalkFiles(folder, [&](ILayoutNode* node) { PlanLayoutFile(node); });
}

void CCacheManager::PlanLayoutFile(ILayoutNode* node) {
  if (node->GetBool(ATTR_FILE_IS_IMPORTED)) return;
  node->SetLong(AttrCacheRecordIndex, kNoRecord);
  if (node->GetBool(AttrSourceCached)) return;
  const auto longName = ReadString(node, ATTR_LONG_NAME);
  const auto longPath = ReadString(node, ATTR_LONG_PATH_NAME);
  if (!longName || !longPath || longPath->size() < 3 || (*longPath)[1] != u':' || (*longPath)[2] != u'\\') return;
  const WCHAR letter = (*longPath)[0];
  const DWORD type = plat::GetDriveType(RootOf(letter));
  if (!IsCachingDriveType(type)) return;

  SourceDiscRecord fresh;
  fresh.driveLetter = letter;
  m_engineRoot->GetDevice(letter, fresh.device.Put());
  fresh.volumeLabel = StringOf(node, ATTR_VOLUME_LABEL);

  bool conflict = false;
  const std::optional<ULONG> found = MatchRecord(m_fileRecords, fresh, &conflict);
  if (conflict) m_fileCachingNeeded = true;
  if (found) {
    node->SetLong(AttrCacheRecordIndex, *found);
    return;
  }
  if (m_cacheAll) {
    fresh.mustCache = true;
    m_fileCachingNeeded = true;
  } else {
    if (type == plat::DRIVE_CDROM && fresh.device && IsTargetDevice(fresh.device.Get())) {
      fresh.mustCache = true;
      m_fileCachingNeeded = true;
    }
    // A data disc and an audio disc that share a drive.
    for (SourceDiscRecord& audio : m_audioRecords) {
      if (SameDrive(audio, fresh) && !StrEqualNoCase(audio.volumeLabel, fresh.volumeLabel)) {
        audio.mustCache = fresh.mustCache = true;
        m_audioCachingNeeded = m_fileCachingNeeded = true;
      }
    }
  }
  node->SetLong(AttrCacheRecordIndex, static_cast<ULONG>(m_fileRecords.size()));
  if (!fresh.mustCache) {
    bool inDrive = DriveLabelIs(letter, fresh.volumeLabel);
    if (inDrive && IsFloppyLetter(letter)) inDrive = FileOpensForReading(*longPath);
    if (!inDrive) {
      fresh.mustPrompt = true;
      m_filePromptNeeded = true;
    }
  }
  m_fileRecords.push_back(std::move(fresh));
}

ULONGLONG CCacheManager::SumFileBytes() {
  m_filesToCache.clear();
  ULONGLONG total = 0;
  if (InterfacePtr<IFolderNode> root = LayoutRoot()) SumFolderBytes(root.Get(), &total);
  return total;
}

void CCacheManager::SumFolderBytes(IFolderNode* folder, ULONGLONG* total) {
  WalkFiles(folder, [&](ILayoutNode* node) {
    if (node->GetBool(ATTR_FILE_IS_IMPORTED) || node->GetBool(AttrSourceCached)) return;
    const ULONG record = node->GetLong(AttrCacheRecordIndex);
    if (record >= m_fileRecords.size() || !m_fileRecords[record].mustCache) return;
    m_filesToCache.emplace_back(node);
    *total += node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  });
}

}  // namespace cache

// The backup's history and session fields: loading a backup from its work folder, saving it,
// the history entry of the current session, its type, its disc count and the copy of
// "LAYOUT.kfl" that a prepare makes.
#include <algorithm>
#include <ctime>
#include <deque>

#include "backup/BackupPasswordStore.h"
#include "backup/Cryptographor.h"
#include "backuplayout/BackupLayout.h"
#include "backuplayout/BackupTargetFiles.h"
#include "datalayout/DataLayoutProjectSource.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"
#include "projectfile/ProjectFileWriter.h"
#include "projectfile/ProjectLoading.h"
#include "runtime/CheckFailure.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"

namespace {

constexpr const char* kSource = "BackupLayout";
// The switch groups re-read after a load and before a save.
constexpr ULONG kLoadFeatureMask = 0x803;

// Entry i of a history names the layout file of session i + 1 (plain or enciphered): a
// history cut short or edited does not number the next session.
bool HistoryInOrder(const std::vector<InfHistoryEntry>& history) {
  for (size_t i = 0; i < history.size(); ++i) {
    const std::u16string plain = SessionInfName(ULONG(i + 1));
    const std::u16string enciphered = plain.substr(0, plain.size() - 3) + u"$cr";
    const std::u16string& file = history[i].cInfPath;
    if (!WStringEqualNoCase(file, plain) && !WStringEqualNoCase(file, enciphered)) return false;
  }
  return true;
}

// The first enciphered file ("*.$cr") of at most kMaxCheckBytes below folder, breadth first,
// links not followed, within a bound of entries looked at.
constexpr uint64_t kMaxCheckBytes = 1 << 20;
std::optional<std::u16string> SmallEncipheredFile(const std::u16string& folder) {
  constexpr size_t kMaxEntries = 10000;
  std::deque<std::u16string> folders{folder};
  size_t seen = 0;
  while (!folders.empty() && seen < kMaxEntries) {
    const std::u16string current = folders.front();
    folders.pop_front();
    const auto entries = plat::ListFolder(current);
    if (!entries) continue;
    for (const plat::VolumeEntry& entry : *entries) {
      if (++seen > kMaxEntries) break;
      const std::u16string path = current + u"\\" + entry.name;
      if (entry.isFolder && !entry.isLink) {
        folders.push_back(path);
      } else if (!entry.isFolder && !entry.isSpecial && !entry.isLink && entry.size <= kMaxCheckBytes &&
                 entry.name.ends_with(kCipheredSuffix)) {
        return path;
      }
    }
  }
  return std::nullopt;
}

// Whether password deciphers the enciphered file (its deciphered copy private, 0600, and
// removed at once); true when no copy can be made, since nothing is proved then.
bool Deciphers(const std::u16string& password, const std::u16string& file) {
  std::u16string copy;
  if (plat::CreateTempFileW(plat::ToWindowsPath(plat::TempFolder()), "tm-check-", &copy) != 0) return true;
  CCryptographor cryptographor;
  const bool fits = cryptographor.DecryptFile(password, file, copy);
  plat::DeleteFileW(copy);
  return fits;
}

// Whether password deciphers the backup's earlier sessions: the newest enciphered copy of an
// earlier session's layout file in the work folder's "InfOnTarget" (there is one when names
// are hidden), else a small enciphered file of the newest earlier session written into a
// folder that is still there. True when there is nothing to check against (discs, a folder
// moved away).
bool PasswordFitsChain(const std::u16string& workFolder, ULONG session, const std::u16string& password,
                       const std::vector<InfHistoryEntry>& history, const std::u16string& name) {
  for (ULONG earlier = session; earlier-- > 1;) {
    const std::optional<std::u16string> copyName = FindInfOnTargetCopy(workFolder, earlier);
    if (copyName && copyName->ends_with(kCipheredSuffix))
      return Deciphers(password, InfOnTargetPath(workFolder) + u"\\" + *copyName);
  }
  for (size_t i = std::min<size_t>(history.size(), session > 0 ? session - 1 : 0); i-- > 0;) {
    const InfHistoryEntry& entry = history[i];
    if (!entry.bHardDrive || entry.cHardDrivePath.empty() || IsUnburnedLabel(entry.cBaseVolumelabel)) continue;
    std::u16string folder = entry.cHardDrivePath;
    if (folder.back() != u'\\') folder += u'\\';
    if (const auto file = SmallEncipheredFile(folder + name + u"\\" + SessionFolderName(ULONG(i + 1))))
      return Deciphers(password, *file);
  }
  return true;
}

}  // namespace

// --- the current session's type and history entry ---

ULONG CBackupLayout::DecideSessionType() {
  const ULONG requested = CDataLayout::GetLong(AttrBackupType);
  const bool toHardDrive = (FeatureFlags() & kFeatureBackupToHardDrive) != 0;
  std::lock_guard<std::mutex> lock(m_stateLock);
  ULONG type = requested;
  if (m_sessionNumber <= 1) {
    type = kBackupTypeFull;
  } else if (m_sessionNumber - 2 < m_history.size()) {
    // The session before this one: a change between disc and hard-disk target starts a new
    // chain.
    if ((m_history[m_sessionNumber - 2].bHardDrive != 0) != toHardDrive) type = kBackupTypeFull;
  }
  m_sessionType = type;
  return type;
}

ULONG CBackupLayout::SessionType() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_sessionType;
}

void CBackupLayout::AddHistoryEntry() {
  const ULONG type = DecideSessionType();
  const ULONG flags = FeatureFlags();
  InfHistoryEntry entry;
  entry.time = int64_t(std::time(nullptr));
  entry.size = GetProjectSizeInBlocks();
  entry.discCount = 1;
  entry.nBackupType = type;
  entry.bHardDrive = (flags & kFeatureBackupToHardDrive) ? 1 : 0;
  if (entry.bHardDrive) {
    entry.cHardDrivePath = ReadString(static_cast<IDataLayout*>(this), ATTR_BACKUP_HARD_DRIVE_PATH).value_or(u"");
    entry.bShortNames = (flags & kFeatureShortNamesAsLong) ? 1 : 0;
  }
  std::lock_guard<std::mutex> lock(m_stateLock);
  entry.cInfPath = m_currentInfName;
  entry.cBaseVolumelabel = m_currentVolumeLabel;
  entry.cDescription = m_description;
  // The current session's own entry of an earlier save or prepare is replaced.
  if (!m_history.empty() && m_history.size() == m_sessionNumber) m_history.pop_back();
  m_history.push_back(std::move(entry));
}

ProjectBackupValues CBackupLayout::BackupValues() {
  ProjectBackupValues values;
  values.backupType = CDataLayout::GetLong(AttrBackupType);
  values.contentType = CDataLayout::GetLong(AttrContentType);
  values.noSplitOverspan = CDataLayout::GetBool(AttrNoSplitOverspan);
  values.scheduled = CDataLayout::GetBool(AttrScheduled);
  values.defaultTargetDevice = GetDefaultTargetDevice();
  std::lock_guard<std::mutex> lock(m_stateLock);
  values.sessionNumber = m_sessionNumber;
  values.description = m_description;
  values.remainingSpace = m_remainingSpace;
  values.projectId = m_projectId;
  values.firstLevel = m_firstLevelDirs;
  values.history = m_history;
  return values;
}

// --- the project files in the work folder ---

HRESULT CBackupLayout::SaveBackupFiles(BYTE skipTree, std::u16string* error) {
  const std::u16string folder = GetWorkFolder();
  if (folder.empty()) {
    if (error) *error = u"the backup has no work folder";
    return BO_E_WRITEFAILED;
  }
  const ProjectBackupValues values = BackupValues();
  CDataLayoutProjectSource source(*this);
  source.SetBackup(&values);
  // The copy of "LAYOUT.kfl" and each file are written whole under a temporary name and
  // renamed into place: a failure leaves the file as it was.
  if (!SaveBackupProjectFiles(&source, folder, skipTree, error)) {
    LogCheckFailure(kSource);
    return BO_E_WRITEFAILED;
  }
  return BO_OK;
}

void CBackupLayout::SetProjectFileCopyMade(bool made) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_projectFileCopyMade = made;
  // From the prepare's copy on, the session is written only once its last disc is finished.
  m_sessionUnfinished = made;
}

void CBackupLayout::RestoreProjectFileCopy() {
  std::u16string folder;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_projectFileCopyMade) return;
    m_projectFileCopyMade = false;
    m_sessionUnfinished = false;
    folder = m_workFolder;
  }
  // A failed restore is not reported: the copy stays for a person to put back.
  if (!RestoreBackupProjectFile(folder)) LogLevel2(u"CBackupLayout: LAYOUT.kfl not restored in %s\n", folder);
}

HRESULT CBackupLayout::OnOperationError(HRESULT) {
  RestoreProjectFileCopy();
  return BO_OK;
}

HRESULT CBackupLayout::WriteLayoutKfl() {
  const ProjectBackupValues values = BackupValues();
  CDataLayoutProjectSource source(*this);
  source.SetBackup(&values);
  SaveApplicationSettings(&source, GetWorkFolder());
  return BO_OK;
}

// --- disc count ---

HRESULT CBackupLayout::UpdateDiscCount() {
  ULONG count = 0;
  if (FeatureFlags() & kFeatureCompress) count = Features().GetWriterDiscCount();
  else count = ULONG(DiscProjectCount());
  return SetSessionDiscCount(count);
}

HRESULT CBackupLayout::SetSessionDiscCount(ULONG count) {
  // A session is on one disc at least: a layout without per-disc projects counts nothing.
  if (count == 0) return BO_OK;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_history.empty() || m_history.back().discCount == count) return BO_OK;
    m_history.back().discCount = count;
  }
  const ProjectBackupValues values = BackupValues();
  CDataLayoutProjectSource source(*this);
  source.SetBackup(&values);
  CProjectFileWriter writer;
  if (!writer.WriteProjectFile(kWriteBackupMaster, &source, GetLayoutKflPath(), 1, 0)) {
    LogLevel2(u"CBackupLayout: the disc count was not written: %s\n", writer.LastError());
  }
  return BO_OK;
}

HRESULT CBackupLayout::OnBeforeFinish(IProgress* progress, uintptr_t arg2) {
  {
    // The last disc is finished: a prepared session is written.
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_sessionUnfinished = false;
  }
  // A finish after a failed or no prepare has no discs to count.
  if (PrepareSucceeded()) UpdateDiscCount();
  return CDataLayout::OnBeforeFinish(progress, arg2);
}

// --- load and save ---

HRESULT CBackupLayout::LoadProjectFile(const std::u16string& path, uintptr_t) {
  // A session prepared and left unwritten does not stay recorded as burned.
  bool unfinished = false;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    unfinished = m_sessionUnfinished;
  }
  if (unfinished) RestoreProjectFileCopy();

  const std::u16string folder = plat::FolderPart(path);
  CInfReader reader;
  reader.ReadLayoutKfl(folder, 0, inf::kVersion8);
  const InfBackupInfo* info = reader.BackupInfo();
  if (!info) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  // The name is joined into paths; the session number must follow the history (the first
  // session also without one).
  const size_t sessions = info->history.empty() ? 1 : info->history.size();
  if (!IsValidBackupName(info->cProjectName) || info->nBackupVersionNum != sessions || !HistoryInOrder(info->history)) {
    LogLevel2(u"CBackupLayout::LoadProject(): %s refused (name \"%s\", Backup Version %d, %d sessions)\n", path,
              info->cProjectName, info->nBackupVersionNum, ULONG(info->history.size()));
    return BO_E_INVALIDARG;
  }
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(EngineProject());
  if (!fileSystem) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }

  // The name is stored as it is: a load never renames the work folder.
  if (HRESULT hr = SetNameDirectly(info->cProjectName); hr != BO_OK) return hr;
  CDataLayout::SetLong(AttrBackupType, info->nBackupType);
  CDataLayout::SetLong(AttrContentType, info->nContentType);
  CDataLayout::SetString(AttrDefaultTargetDevice, info->cDefaultTargetDevice.c_str());
  CDataLayout::SetBool(AttrNoSplitOverspan, info->bNoSplitOverspan != 0);
  CDataLayout::SetBool(AttrScheduled, info->bScheduled != 0);
  if (!info->history.empty()) {
    const InfHistoryEntry& last = info->history.back();
    CDataLayout::SetBool(ATTR_BACKUP_TO_HARD_DRIVE, last.bHardDrive != 0);
    CDataLayout::SetString(ATTR_BACKUP_HARD_DRIVE_PATH, last.cHardDrivePath.c_str());
  }

  // An enciphered backup stays enciphered without a stored password: its password is empty
  // and the prepare refuses until one is set.
  const InfCryptInfo* crypt = reader.CryptInfo();
  const bool encrypted = crypt && crypt->bEncrypted;
  CDataLayout::SetBool(ATTR_DATA_IS_ENCRYPTED, encrypted);
  if (encrypted) {
    CDataLayout::SetBool(AttrDisguisedNames, crypt->bHideFilename != 0);
    CDataLayout::SetString(AttrCipherProvider, crypt->cProviderName.c_str());
    const std::u16string password = CBackupPasswordStore::Instance().Find(info->cProjectName);
    CDataLayout::SetString(AttrBackupPassword, password.c_str());
  }
  const InfCompressionInfo* compression = reader.CompressionInfo();
  CDataLayout::SetBool(ATTR_DATA_IS_COMPRESSED, compression && compression->bCompressed);

  InterfacePtr<IKflContainer> settings;
  CProjectImpl::GetInterface(IKflContainer::kIid, 0, settings.PutVoid());
  ProjectLoadTarget target;
  target.fileSystem = fileSystem.Get();
  target.layout = static_cast<IDataLayout*>(this);
  target.settings = settings.Get();
  LoadProjectSettings(reader, target);
  LoadBootInfo(reader, fileSystem.Get());
  if (settings) LoadApplicationSettings(reader, settings.Get());

  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_workFolder = folder;
    m_history = info->history;
    m_firstLevelDirs = info->firstLevel;
    m_sessionNumber = info->nBackupVersionNum;
    m_description = info->cDescription;
    m_remainingSpace = info->nBlocksLeft;
    m_projectId = info->cProjectId;
    m_currentVolumeLabel = m_history.empty() ? std::u16string(kNotYetBurned) : m_history.back().cBaseVolumelabel;
    // A written last session makes the next one current; else the last one is prepared again.
    if (!IsUnburnedLabel(m_currentVolumeLabel)) ++m_sessionNumber;
    m_currentVolumeLabel = kNotYetBurned;
    m_currentInfName = SessionInfName(m_sessionNumber);
    m_projectFileCopyMade = false;
    m_sessionUnfinished = false;
  }
  UpdateFeatures(kLoadFeatureMask, false);
  DecideSessionType();

  if (CDataLayout::GetBool(AttrBuildSessionOnLoad)) {
    if (HRESULT hr = BuildSession(); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
    if (FeatureFlags() & kFeatureBackupToHardDrive) CheckHardDrivePathLengths();
  }
  return BO_OK;
}

HRESULT CBackupLayout::SaveProjectFile(const std::u16string*, uintptr_t) {
  UpdateFeatures(kLoadFeatureMask, false);
  AddHistoryEntry();
  std::u16string error;
  if (HRESULT hr = SaveBackupFiles(1, &error); hr != BO_OK) {
    SetErrorText(CurrentProgress().Get(), hr, (u": " + GetWorkFolder() + u": " + error).c_str());
    return hr;
  }
  if (FeatureFlags() & kFeatureEncrypt) {
    // A stored password is never replaced by an empty one.
    const std::u16string password = Password();
    if (!password.empty()) CBackupPasswordStore::Instance().Set(GetBackupName(), password, true);
  }
  return BO_OK;
}

HRESULT CBackupLayout::OnPrepareForRecording(IProgress* progress, uintptr_t arg2) {
  // An enciphered backup is never written without its password, nor with one that does not
  // decipher its earlier sessions: the chain would need two passwords to be restored.
  if (PrepareCount() == 0 && CDataLayout::GetBool(ATTR_DATA_IS_ENCRYPTED)) {
    const HRESULT refused = Password().empty()                                   ? BO_E_INVALIDARG
                            : !PasswordFitsChain(GetWorkFolder(), GetSessionNumber(), Password(), GetHistoryList(), GetBackupName())
                                  ? BO_E_WRONGPASSWORD
                                                                                 : BO_OK;
    if (refused != BO_OK) {
      SetErrorText(progress, refused);
      if (progress) progress->SetActive(false);
      return refused;
    }
  }
  return CDataLayout::OnPrepareForRecording(progress, arg2);
}

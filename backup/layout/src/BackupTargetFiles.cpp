// The project files on a backup's target: the hidden folder "$BEXIL$" of each disc (or of the
// hard-disk target) with the master project file, the session's layout file, the layout files
// of the earlier sessions of its chain and the restore tool; the copies in "InfOnTarget" that
// later sessions carry; and the renaming of a backup.
#include "backuplayout/BackupTargetFiles.h"

#include <cstring>

#include "backup/BackupPasswordStore.h"
#include "backup/Cryptographor.h"
#include "backup/TraverseCompare.h"
#include "backup/CryptoProvider.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr const char* kSource = "BackupLayout";
constexpr char16_t kBackupInfoSection[] = u"[BackUpInfo]";
constexpr char16_t kProjectNameKey[] = u"Project Name";

bool Exists(const std::u16string& path) {
  plat::FileInfo info;
  return plat::GetFileInfoW(path, &info) == 0 && !info.isFolder;
}

uint64_t LastWrite(const std::u16string& path) {
  plat::FileInfo info;
  return plat::GetFileInfoW(path, &info) == 0 ? info.times.lastWrite : 0;
}

bool IsShortNameCharacter(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  return c != 0 && std::strchr("_-~!#$%&'()@^`{}", static_cast<char>(c)) != nullptr && c < 0x80;
}

}  // namespace

std::u16string InfOnTargetPath(const std::u16string& workFolder) { return workFolder + u"\\" + kInfOnTargetFolder; }

std::u16string CipheredInfName(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return (dot == std::u16string::npos ? name : name.substr(0, dot)) + kCipheredSuffix;
}

HRESULT CopyLayoutFileToInfOnTarget(const std::u16string& workFolder, const std::u16string& source,
                        const std::u16string& fileName, bool encipher, const std::u16string& password,
                        InfCopyMode mode) {
  const std::u16string folder = InfOnTargetPath(workFolder);
  if (!CreateNewDir(folder.c_str())) return BO_E_BUSY;
  if (fileName.empty() || !plat::IsSafeComponent(fileName)) return BO_E_BUSY;
  const std::u16string plainPath = folder + u"\\" + fileName;
  const std::u16string cipheredPath = folder + u"\\" + CipheredInfName(fileName);
  const std::u16string& target = encipher ? cipheredPath : plainPath;
  const std::u16string& other = encipher ? plainPath : cipheredPath;
  if (mode == InfCopyMode::kKeep && (Exists(plainPath) || Exists(cipheredPath))) return BO_OK;
  if (encipher) {
    if (password.empty()) return BO_E_BUSY;
    // The cryptographor writes the whole copy under a temporary name and renames it.
    CCryptographor cryptographor;
    if (!cryptographor.EncryptFileToFile(kEnhancedProviderName, password, source, target)) return BO_E_BUSY;
  } else {
    std::vector<uint8_t> content;
    if (plat::ReadWholeFileW(source, &content) != 0) return BO_E_BUSY;
    if (plat::WriteWholeFileW(target, content.data(), content.size(), 0600) != 0) return BO_E_BUSY;
  }
  // One form per session: a stale copy of the other form would otherwise be found later.
  if (Exists(other)) plat::DeleteFileW(other);
  return BO_OK;
}

std::optional<std::u16string> FindInfOnTargetCopy(const std::u16string& workFolder, ULONG session) {
  const std::u16string folder = InfOnTargetPath(workFolder);
  const std::u16string plain = plat::FormatW(u"LAYOUT_%d.inf", session);
  const std::u16string ciphered = CipheredInfName(plain);
  const bool hasPlain = Exists(folder + u"\\" + plain);
  const bool hasCiphered = Exists(folder + u"\\" + ciphered);
  if (hasPlain && hasCiphered) {
    return LastWrite(folder + u"\\" + ciphered) > LastWrite(folder + u"\\" + plain) ? ciphered : plain;
  }
  if (hasPlain) return plain;
  if (hasCiphered) return ciphered;
  return std::nullopt;
}

std::vector<ULONG> EarlierChainSessions(const std::vector<InfHistoryEntry>& history) {
  std::vector<ULONG> sessions;
  if (history.empty() || history.back().nBackupType == 0) return sessions;
  size_t base = 0;
  for (size_t i = history.size() - 1; i-- > 0;) {
    if (history[i].nBackupType == 0) {
      base = i;
      break;
    }
  }
  for (size_t i = base; i + 1 < history.size(); ++i) sessions.push_back(static_cast<ULONG>(i + 1));
  return sessions;
}

bool IsValidShortName(const std::u16string& name) {
  const size_t dot = name.find(u'.');
  const size_t stem = dot == std::u16string::npos ? name.size() : dot;
  if (stem == 0 || stem > 8) return false;
  if (dot != std::u16string::npos) {
    const size_t ext = name.size() - dot - 1;
    if (ext == 0 || ext > 3 || name.find(u'.', dot + 1) != std::u16string::npos) return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dot && !IsShortNameCharacter(name[i])) return false;
  }
  return true;
}

std::u16string SpecialFileShortName(IFolderNode* folder, IFileSystemObject* fileSystem, const std::u16string& path,
                                    const std::u16string& longName) {
  std::u16string onDisk = GetShortFileName(path);
  if (IsValidShortName(onDisk)) return onDisk;
  return MakeUniqueName(folder, fileSystem, longName);
}

// --- the backup layout's steps ---

HRESULT CBackupLayout::AddBackupFilesToLayout(IFileSystemObject* fileSystem, ULONG discIndex, CRTProject& writer,
                                              WriteContext& run) {
  SpecialFileContext context{&writer, &run};
  return AddBackupFilesToLayout(fileSystem, discIndex, &context);
}

HRESULT CBackupLayout::AddBackupFilesToLayout(IFileSystemObject* fileSystem, ULONG discIndex,
                                              SpecialFileContext* context) {
  InterfacePtr<IFolderNode> root;
  if (!fileSystem || fileSystem->GetRootFolder(root.Put()) != BO_OK || !root) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  const ULONG flags = FeatureFlags();
  const bool perDiscFile = (flags & (kFeatureSpan | kFeatureEncrypt | kFeatureShortNamesAsLong | kFeatureCompress)) != 0;
  // The disc's own layout file: a writer's context has just kept it (the last in the list);
  // without one the feature run wrote one per disc. Without it nothing is added to the disc.
  std::u16string perDisc;
  if (perDiscFile) {
    if (context) {
      const std::vector<std::u16string> kept = LayoutFilePaths();
      if (!kept.empty()) perDisc = kept.back();
    } else {
      const std::vector<std::u16string>& files = Features().DiscLayoutFiles();
      if (discIndex < files.size()) perDisc = files[discIndex];
    }
    if (perDisc.empty()) {
      LogCheckFailure(kSource);
      return BO_E_INVALIDARG;
    }
  }
  InterfacePtr<IFolderNode> privateFolder;
  if (HRESULT hr = CreatePrivateFolder(root.Get(), !(flags & kFeatureEncryptionLocked), privateFolder.Put(), context);
      hr != BO_OK || !privateFolder) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  const std::u16string master = GetLayoutKflPath();
  InterfacePtr<ILayoutNode> masterNode;
  AddSpecialFile(fileSystem, privateFolder.Get(), master.c_str(), kLayoutKflName, kLayoutKflName, true, true,
                 masterNode.Put(), context);
  // With hidden names the project files go enciphered ("LAYOUT.$cr", "LAYOUT_<n>.$cr"): a
  // layout writer enciphers them as it writes them; without one the nodes get their cipher
  // streams here.
  const bool encipher = (flags & kFeatureEncrypt) && (flags & kFeatureDisguisedNames);
  const bool writerEnciphers = (flags & (kFeatureCompress | kFeatureBackupToHardDrive)) != 0;
  if (encipher && !writerEnciphers && masterNode) {
    std::u16string hidden;
    Features().SetCryptName(masterNode.Get(), &hidden, 0, true, true);
  }
  const std::u16string infName = GetCurrentInfName();
  const std::u16string workFolder = GetWorkFolder();
  // The session's first disc refreshes the copy; later discs of the session keep it, except
  // while the layout's own writer writes them: its first disc's layout file cannot know on
  // which discs the files after it go (nor where a split file ends), each later one knows more,
  // and the last one knows every file's discs.
  const InfCopyMode mode = discIndex == 0 || context ? InfCopyMode::kReplace : InfCopyMode::kKeep;
  if (perDiscFile) {
    const std::u16string shortName = MakeUniqueName(privateFolder.Get(), fileSystem, infName);
    InterfacePtr<ILayoutNode> node;
    AddSpecialFile(fileSystem, privateFolder.Get(), perDisc.c_str(), infName.c_str(), shortName.c_str(), true, true,
                   node.Put(), context);
    if (encipher && !writerEnciphers && node) {
      std::u16string hidden;
      Features().SetCryptName(node.Get(), &hidden, 0, true, true);
    }
    CopyInfToTarget(perDisc, infName, encipher, mode);
  } else {
    const std::u16string path = GetCurrentInfPath();
    const std::u16string shortName = SpecialFileShortName(privateFolder.Get(), fileSystem, path, infName);
    AddSpecialFile(fileSystem, privateFolder.Get(), path.c_str(), infName.c_str(), shortName.c_str(), true, true,
                   nullptr, context);
    CopyInfToTarget(path, infName, false, mode);
  }
  AddInfOnTargetFiles(fileSystem, privateFolder.Get(), context);
  CopyRestoreTool(fileSystem, root.Get(), privateFolder.Get(), context);
  if (context) {
    // The running writer has the disc's layout file now: its temporary copy (names in clear)
    // goes.
    for (const std::u16string& kept : LayoutFilePaths()) plat::DeleteFileW(kept);
    ClearLayoutFilePaths();
  }
  return BO_OK;
}

bool CBackupLayout::SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, const std::u16string& path) {
  if (!fileSystem || !WriteFeatureLayoutFile(path, discIndex)) {
    LogCheckFailure(kSource);
    return false;
  }
  return true;
}

HRESULT CBackupLayout::AddBackupFilesToAllDiscs() {
  const auto projects = DiscProjects();
  for (ULONG i = 0; i < projects.size(); ++i) {
    InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(projects[i].Get());
    if (!fileSystem) {
      LogCheckFailure(kSource);
      return BO_E_NOTREADY;
    }
    // A disc without the backup's files could not be restored from: the prepare fails.
    if (HRESULT hr = AddBackupFilesToLayout(fileSystem.Get(), i, nullptr); hr != BO_OK) return hr;
  }
  return BO_OK;
}

HRESULT CBackupLayout::CopyInfToTarget(const std::u16string& source, const std::u16string& fileName, bool encipher,
                                       InfCopyMode mode) {
  return CopyLayoutFileToInfOnTarget(GetWorkFolder(), source, fileName, encipher, encipher ? Password() : u"", mode);
}

HRESULT CBackupLayout::CopyInfToTarget(const std::u16string& source, const std::u16string& fileName, bool encipher) {
  return CopyInfToTarget(source, fileName, encipher, InfCopyMode::kKeep);
}

HRESULT CBackupLayout::AddInfOnTargetFiles(IFileSystemObject* fileSystem, IFolderNode* privateFolder,
                                           SpecialFileContext* context) {
  const std::u16string folder = InfOnTargetPath(GetWorkFolder());
  for (ULONG session : EarlierChainSessions(GetHistoryList())) {
    // A session whose copy is missing is left off; the later ones still go.
    const std::optional<std::u16string> name = FindInfOnTargetCopy(GetWorkFolder(), session);
    if (!name) continue;
    const std::u16string path = folder + u"\\" + *name;
    AddSpecialFile(fileSystem, privateFolder, path.c_str(), name->c_str(), name->c_str(), true, true, nullptr, context);
  }
  return BO_OK;
}

HRESULT CBackupLayout::RenameBackup(const std::u16string& newName) {
  if (!IsValidBackupName(newName)) return BO_E_INVALIDARG;
  const std::u16string oldFolder = GetWorkFolder();
  const size_t slash = oldFolder.rfind(u'\\');
  if (slash == std::u16string::npos) return BO_E_BUSY;
  const std::u16string oldName = oldFolder.substr(slash + 1);
  const std::u16string newFolder = oldFolder.substr(0, slash) + u"\\" + newName;
  // Never over an existing entry, not even an empty folder.
  if (plat::MoveFileW(oldFolder, newFolder) != 0) return BO_E_BUSY;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_workFolder = newFolder;
  }
  CBackupPasswordStore& store = CBackupPasswordStore::Instance();
  const std::u16string oldKey = GetBackupName().empty() ? oldName : GetBackupName();
  const std::u16string password = store.Find(oldKey);
  const bool movedPassword = !password.empty() && store.Set(newName, password, true) && store.Remove(oldKey);
  const std::u16string master = newFolder + u"\\" + kLayoutKflName;
  if (plat::GetFileAttributesW(master) == plat::INVALID_FILE_ATTRIBUTES) return BO_OK;
  CProjectFileWriter writer;
  if (writer.WriteProjectFileValue(kBackupInfoSection, kProjectNameKey, newName, master)) return BO_OK;
  // The master file would name the old backup: everything goes back.
  LogLevel1(u"CBackupLayout::RenameBackup(), \"Project Name\" not rewritten: %s\n", writer.LastError().c_str());
  if (plat::MoveFileW(newFolder, oldFolder) == 0) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_workFolder = oldFolder;
  }
  if (movedPassword && store.Set(oldKey, password, true)) store.Remove(newName);
  LogCheckFailure(kSource);
  return BO_E_BUSY;
}

HRESULT CBackupLayout::CheckHardDrivePathLengths() {
  if (!CDataLayout::GetBool(ATTR_BACKUP_TO_HARD_DRIVE)) return BO_OK;
  InterfacePtr<IFolderNode> root;
  if (HRESULT hr = GetRootFolder(EngineProject(), root.Put()); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  std::u16string base = GetAttributeString(this, ATTR_BACKUP_HARD_DRIVE_PATH);
  if (base.empty() || base.back() != u'\\') base += u'\\';
  base += GetBackupName();
  const bool generic = CDataLayout::GetBool(AttrDisguisedNames);
  const bool suffix =
      !generic && (CDataLayout::GetBool(ATTR_DATA_IS_COMPRESSED) || CDataLayout::GetBool(ATTR_DATA_IS_ENCRYPTED));
  Traverse_CheckTargetPaths walk(base, suffix, generic, nullptr);
  InterfacePtr<ILayoutNode> rootNode;
  rootNode.QueryFrom(root.Get());
  walk.TraverseChildren(nullptr, rootNode.Get(), 0, 0);
  // Neither switch is reset when the paths fit.
  if (walk.GetStopCode() == kPathCheckLongTooLong) {
    SetBool(AttrLongNamePathTooLong, true);
    SetString(AttrTooLongPath, walk.GetOffendingPath().c_str());
  } else if (walk.GetStopCode() == kPathCheckShortTooLong) {
    SetBool(AttrShortNamePathTooLong, true);
    SetString(AttrTooLongPath, walk.GetOffendingPath().c_str());
  }
  return BO_OK;
}

// The disc-root special files of the data layout (the private folder "$BEXIL$" with the layout
// file and the restore tool, the autorun entry and the launcher in the root), their removal,
// and the disc import's side of them: the check that a disc can be imported, the search for
// its layout file (deciphered when the disc is enciphered) and the recovery of the original
// names of files stored under hidden names.
#include <algorithm>
#include <cstring>
#include <optional>

#include "backup/TraverseEncryption.h"
#include "datalayout/DataLayout.h"
#include "platform/FileApi.h"
#include "platform/Locale.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "writers/WriteContext.h"

namespace {

constexpr const char* kSource = "DataLayout";
// Written with SetLong as the entry's whole attribute value, not combined with bits that were
// there before.
constexpr ULONG kHiddenAttribute = 2;
constexpr ULONG kDiscContentNotImportable = 10;
constexpr ULONG kLogComponentKfl = 16;

constexpr char16_t kPrivateFolder[] = u"$BEXIL$";
constexpr char16_t kLayoutFile[] = u"LAYOUT.kfl";
constexpr char16_t kCipheredLayoutFile[] = u"LAYOUT.$cr";
constexpr char16_t kEncryptId[] = u"Encrypt.id";
constexpr char16_t kAutorun[] = u"AUTORUN.INF";
constexpr char16_t kLauncher[] = u"Launch_Salvey.exe";
// Names with "Short" are handed to AddSingleFile beside the long ones and keep to eight characters
// and a three-character extension.
constexpr char16_t kLauncherShort[] = u"LaunchSa.exe";
// Blocks of a disc's special files beyond the tool's: the private folder and the layout file's
// records and sections around its text, "Encrypt.id" and the stream heads of enciphered ones.
constexpr ULONG kSpecialFilesMargin = 64;
constexpr char16_t kRestoreTool[] = u"Salvey12OEM.exe";
constexpr char16_t kRestoreToolShort[] = u"salvey11.exe";
// The language file's name is built from a base and an extension: ".DEU" gives "Salvey12OEM.DEU"
// with the short name "salvey11.DEU".
constexpr char16_t kRestoreToolBase[] = u"Salvey12OEM";
constexpr char16_t kRestoreToolBaseShort[] = u"salvey11";

// The text of "Encrypt.id" when the tool folder holds none: the writers encipher it with the
// disc's password, so that an import can check a password against it. It is no secret.
constexpr char kBuiltInEncryptId[] = "Tallowmere enciphered disc\r\n";

// An empty folder stays empty, because callers test for that to see that no folder is known; a
// lone backslash would pass as a path. "C:\Tools" becomes "C:\Tools\", and a folder that already
// ends in one is unchanged.
std::u16string WithBackslash(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder;
}

// Success always comes with a node in child, so callers need no second null check. Whatever child
// held before is released first, and a lookup that fails leaves it empty.
HRESULT FindNamedChild(IFolderNode* folder, const char16_t* name, InterfacePtr<ILayoutNode>& child) {
  child.Release();
  if (folder->FindChild(ATTR_LONG_NAME, name, child.Put()) != BO_OK) child.Release();
  return child ? BO_OK : BO_E_NOTFOUND;
}

// An absent name is no error: there is simply nothing to remove.
void RemoveNamedChild(IFolderNode* folder, const char16_t* name) {
  InterfacePtr<ILayoutNode> child;
  if (FindNamedChild(folder, name, child) == BO_OK) child->Remove();
}

}  // namespace

// --- plain helpers ---

bool FileExists(const std::u16string& path) { return plat::GetFileAttributesW(path) != plat::INVALID_FILE_ATTRIBUTES; }

// Sets the duplicate check, the name check and the file filter together, so one flag turns the
// three on or off as a unit. A null project is ignored.
void SetDataBaseValidation(IAttributeContainer* project, bool flag) {
  if (!project) return;
  LogWithLevel(kLogComponentKfl, 0, u"KFL: DataBase validation: %d", ULONG(flag ? 1 : 0));
  project->SetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT, flag);
  project->SetBool(ATTR_ENABLES_NAME_CHECKING_WITH_FILE_SYSTEM_FOR_ADDSINGLEFILE_FOLDER, flag);
  project->SetBool(ATTR_FILE_FILTERING_ENABLED, flag);
}

// Matches the whole locale id, not just its language part, since Chinese and Portuguese need
// different files by region: 0x0416 gives ".PTB" but 0x0816 gives ".PTG". An id that is not
// listed, such as 0x0809, falls through to ".ENU".
std::u16string GetRestoreToolLanguageExt(ULONG locale) {
  struct Entry {
    std::initializer_list<ULONG> ids;
    const char16_t* extension;
  };
  static const Entry kTable[] = {
      {{0x0404, 0x0C04, 0x1404}, u".CHT"},
      {{0x0804, 0x1004}, u".CHS"},
      {{0x0406}, u".DAN"},
      {{0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}, u".DEU"},
      {{0x0409}, u".ENU"},
      {{0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A,
        0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A},
       u".ESP"},
      {{0x040B}, u".FIN"},
      {{0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C}, u".FRA"},
      {{0x0410, 0x0810}, u".ITA"},
      {{0x0411}, u".JPN"},
      {{0x0412}, u".KOR"},
      {{0x0413, 0x0813}, u".NLD"},
      {{0x0414}, u".NOR"},
      {{0x0415}, u".PLK"},
      {{0x0416}, u".PTB"},
      {{0x0816}, u".PTG"},
      {{0x0419}, u".RUS"},
      {{0x041D, 0x081D}, u".SVE"},
  };
  for (const Entry& entry : kTable) {
    if (std::find(entry.ids.begin(), entry.ids.end(), locale) != entry.ids.end()) return entry.extension;
  }
  return u".ENU";
}

ULONG CDataLayout::StreamThreads() const { return m_spProject ? m_spProject->GetLong(AttrStreamThreads) : 0; }

// --- the special files ---

void CDataLayout::SetSpecialFileWriter(ISpecialFileWriter* writer) {
  // One default writer serves the whole program; passing null goes back to it. The layout stores
  // just the pointer, so a writer given here must outlive its use.
  static CContextSpecialFileWriter direct;
  m_specialFileWriter = writer ? writer : &direct;
}

ISpecialFileWriter* CDataLayout::SpecialFileWriter() {
  // The default is chosen on first use, so callers can rely on a non-null result without having
  // set a writer.
  if (!m_specialFileWriter) SetSpecialFileWriter(nullptr);
  return m_specialFileWriter;
}

// Finds or makes the private folder in the tree and, when a context is given, has the special-file
// writer create it on the target too. On failure out is null, though a folder already added to the
// tree stays there.
HRESULT CDataLayout::CreatePrivateFolder(IFolderNode* parent, bool replace, IFolderNode** out,
                                         SpecialFileContext* context) {
  if (!parent || !out) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  *out = nullptr;
  InterfacePtr<ILayoutNode> existing;
  if (FindNamedChild(parent, kPrivateFolder, existing) == BO_OK) {
    // Without replace an existing folder is returned as it is, and the target is not touched even
    // if a context is given. An entry that is a file fails the query and is removed below like a
    // folder to be replaced.
    if (!replace) {
      InterfacePtr<IFolderNode> folder;
      if (folder.QueryFrom(existing.Get()) == BO_OK) {
        *out = folder.Detach();
        return BO_OK;
      }
    }
    // A file of that name, or a folder to be replaced, goes.
    existing->Remove();
  }
  InterfacePtr<IFolderNode> folder;
  if (HRESULT hr = parent->AddSingleFolder(kPrivateFolder, kPrivateFolder, folder.Put()); hr != BO_OK || !folder) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_BUSY;
  }
  folder->SetLong(ATTR_ATTRIBUTES, kHiddenAttribute);
  if (context) {
    // The folder has to exist on the target before the files inside it are written, so this runs
    // before the caller gets the folder.
    if (HRESULT hr = SpecialFileWriter()->CreateTargetFolder(folder.Get(), context); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  *out = folder.Detach();
  return BO_OK;
}

// Adds one file to the tree under a fixed name and, with a context, passes it to the special-file
// writer at once. Without a context only the tree changes.
HRESULT CDataLayout::AddSpecialFile(IFileSystemObject* fileSystem, IFolderNode* folder, const char16_t* source,
                                    const char16_t* longName, const char16_t* shortName, bool replace, bool hidden,
                                    ILayoutNode** out, SpecialFileContext* context) {
  if (out) *out = nullptr;
  if (!fileSystem || !folder || !source || !longName || !shortName) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  const bool layoutFile = std::u16string_view(longName) == kLayoutFile;
  InterfacePtr<ILayoutNode> existing;
  if (FindNamedChild(folder, longName, existing) == BO_OK) {
    // The entry already there is kept and counts as success, but out stays null.
    if (!replace) return BO_OK;
    existing->Remove();
  }
  // An enciphered layout file of an earlier session goes with the layout file it stood for:
  // the new one is written under that name when names are hidden.
  if (replace && layoutFile) RemoveNamedChild(folder, kCipheredLayoutFile);

  // The user's file filter could reject a special file, so it is switched off around the add. It
  // is switched back on only if it was on before, and ahead of the node check, so that a failed
  // add does not leave it off.
  const bool filtering = fileSystem->GetBool(ATTR_FILE_FILTERING_ENABLED);
  if (filtering) fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, false);
  InterfacePtr<ILayoutNode> node;
  folder->AddSingleFile(source, longName, shortName, node.Put());
  if (filtering) fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, true);
  // The node decides whether the add worked; the call's own result is not looked at.
  if (!node) return BO_E_BUSY;

  if (hidden) node->SetLong(ATTR_ATTRIBUTES, kHiddenAttribute);
  if (context) {
    if (HRESULT hr = SpecialFileWriter()->WriteSpecialFile(node.Get(), context); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  if (out) *out = node.Detach();
  return BO_OK;
}

// Estimates the blocks the special files will take on a disc, starting from the fixed margin and
// adding the files CopyRestoreTool would place. It has to follow that method's list: a file added
// there and not here is not reserved for.
ULONG CDataLayout::SpecialFilesReserve() {
  // A backup adds files of its own to each disc: the writers' fixed reserve holds them.
  if (FeatureFlags() & kFeatureBackupLayout) return kSpecialFilesReserve;
  const std::u16string tools = RestoreToolFolder();
  ULONGLONG blocks = kSpecialFilesMargin;
  // A file that is missing or cannot be opened adds nothing. Otherwise the size is rounded up to
  // whole blocks plus one: an empty file counts 1, a file one byte longer than a block counts 2 +
  // 1 = 3.
  auto add = [&](const std::u16string& folder, const std::u16string& name) {
    plat::FileHandle file;
    uint64_t size = 0;
    if (folder.empty() || file.Open(folder + name) != 0 || file.GetSize(&size) != 0) return;
    // Each file whole blocks, one more for an enciphered file's stream head.
    blocks += (size + kDataBlockBytes - 1) / kDataBlockBytes + 1;
  };
  for (const char16_t* name : {kAutorun, kRestoreTool, u"drivelocator.dll", u"BxFilterDll.dll", kLauncher,
                               kEncryptId, u"Salvey12OEM.enu"})
    add(tools, name);
  // This library comes from the shared folder, not the tool folder, as in CopyRestoreTool.
  add(WithBackslash(GetSharedDllFolder()), u"zlib1.dll");
  // The locale's language file is counted along with the English one above, as CopyRestoreTool may
  // fall back to the latter.
  add(tools, kRestoreToolBase + GetRestoreToolLanguageExt(plat::GetUserDefaultLCID()));
  // The sum is kept in 64 bits and capped before it is narrowed, so a very large file in the tool
  // folder cannot wrap the result to a small number.
  return ULONG(std::min<ULONGLONG>(blocks, kSpecialFilesReserve * 64ull));
}

// The folder set on the project wins; otherwise the place where GetAppPath finds the tool is used.
// The result is empty or ends in a backslash, so a file name can be appended directly.
std::u16string CDataLayout::RestoreToolFolder() {
  std::u16string folder = ReadString(m_spProject.Get(), AttrRestoreToolFolder).value_or(u"");
  if (folder.empty()) folder = GetAppPath(kRestoreTool);
  return WithBackslash(folder);
}

// Puts the autorun entry and the launcher in the root and the rest in the private folder. Results
// of the tool's own files are dropped, so a missing one does not stop the disc; only bad arguments
// and a failure around "Encrypt.id" are returned.
HRESULT CDataLayout::CopyRestoreTool(IFileSystemObject* fileSystem, IFolderNode* root, IFolderNode* privateFolder,
                                     SpecialFileContext* context) {
  if (!fileSystem || !root || !privateFolder) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  const std::u16string tools = RestoreToolFolder();
  auto add = [&](IFolderNode* folder, const std::u16string& from, const std::u16string& name,
                 const std::u16string& shortName, bool hidden) {
    // No folder configured: nothing of the tool is on the machine to add.
    if (from.empty()) return BO_E_NOTFOUND;
    return AddSpecialFile(fileSystem, folder, (from + name).c_str(), name.c_str(), shortName.c_str(), true, hidden,
                          nullptr, context);
  };
  // The tool is incomplete, not failed, when one of its files cannot be added.
  add(root, tools, kAutorun, kAutorun, true);
  add(privateFolder, tools, kRestoreTool, kRestoreToolShort, true);
  add(privateFolder, tools, u"drivelocator.dll", u"driveloc.dll", true);
  add(privateFolder, tools, u"BxFilterDll.dll", u"BxFilter.dll", true);
  add(privateFolder, WithBackslash(GetSharedDllFolder()), u"zlib1.dll", u"zlib1.dll", true);
  const std::u16string extension = GetRestoreToolLanguageExt(plat::GetUserDefaultLCID());
  // When the language file for the user's locale cannot be added, the English one takes its place.
  if (add(privateFolder, tools, kRestoreToolBase + extension, kRestoreToolBaseShort + extension, true) != BO_OK) {
    add(privateFolder, tools, u"Salvey12OEM.enu", u"salvey11.enu", true);
  }
  // The launcher is the one file left visible, since the user is meant to find it in the root.
  add(root, tools, kLauncher, kLauncherShort, false);

  const ULONG flags = FeatureFlags();
  // A backup layout gets no "Encrypt.id" from here even when it is enciphered.
  if ((flags & kFeatureEncrypt) && !(flags & kFeatureBackupLayout)) {
    // The writers encipher "Encrypt.id" under its own name; an import checks the password
    // against it. Without one in the tool folder a built-in text stands in.
    std::u16string source = tools.empty() ? std::u16string() : tools + kEncryptId;
    if (source.empty() || !FileExists(source)) {
      source = MakeTempFileName(m_spProject.Get());
      // The text is written without its terminating zero, and the file is open to its owner only.
      // A partly written file is deleted at once, because it is not yet on a clean-up list.
      if (source.empty() || plat::WriteWholeFileW(source, kBuiltInEncryptId, std::strlen(kBuiltInEncryptId), 0600) != 0) {
        if (!source.empty()) plat::DeleteFileW(source);
        LogCheckFailure(kSource);
        return BO_E_WRITEFAILED;
      }
      // Listed before the add, so that the file is cleaned up even if adding it fails. With a
      // context it belongs to the current disc, without one to the session.
      KeepSpecialTempFile(source, context != nullptr);
    }
    if (HRESULT hr = AddSpecialFile(fileSystem, privateFolder, source.c_str(), kEncryptId, kEncryptId, true, true,
                                    nullptr, context);
        hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  return BO_OK;
}

// Fills a disc's root with the private folder, the restore tool and the layout file, in the tree
// and, with a context, through the writer.
bool CDataLayout::AddDiscSpecialFiles(IFileSystemObject* fileSystem, const std::u16string& layoutFile,
                                      SpecialFileContext* context) {
  InterfacePtr<IFolderNode> root;
  if (!fileSystem || fileSystem->GetRootFolder(root.Put()) != BO_OK || !root) {
    LogCheckFailure(kSource);
    return false;
  }
  InterfacePtr<IFolderNode> privateFolder;
  // The folder comes first because the other two calls put files into it. The chain stops at the
  // first failure. Replacing the folder drops what an earlier session left in it, so old and new
  // special files do not mix.
  if (CreatePrivateFolder(root.Get(), true, privateFolder.Put(), context) != BO_OK ||
      CopyRestoreTool(fileSystem, root.Get(), privateFolder.Get(), context) != BO_OK ||
      AddSpecialFile(fileSystem, privateFolder.Get(), layoutFile.c_str(), kLayoutFile, kLayoutFile, true, true, nullptr,
                     context) != BO_OK) {
    LogCheckFailure(kSource);
    return false;
  }
  return true;
}

bool CDataLayout::WriteDiscLayoutFile(const std::u16string& path, ULONG discIndex, const WrittenDisc* written) {
  // The per-disc layout text comes from the feature run; a layout without one has none to write.
  return WriteFeatureLayoutFile(path, discIndex, written);
}

// Writes the disc's layout text to a temporary file, then either lists that file for the backup or
// adds it to the disc with the other special files. A context means a writer is running and the
// files are written now; null means only the tree is prepared.
bool CDataLayout::SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, SpecialFileContext* context) {
  InterfacePtr<IFolderNode> root;
  if (!fileSystem || fileSystem->GetRootFolder(root.Put()) != BO_OK || !root) {
    LogCheckFailure(kSource);
    return false;
  }
  const std::u16string path = MakeTempFileName(m_spProject.Get());
  if (path.empty()) {
    LogCheckFailure(kSource);
    return false;
  }
  // While the layout's own writer writes the disc, the disc's label is its file system's (the
  // writer numbers it on a spanned set) and the set's size is known at its last disc only.
  std::optional<WrittenDisc> written;
  // discIndex counts from zero, so a last disc with index 2 gives a set of 3. For earlier discs
  // the count is passed as kUnknownDiscCount.
  if (context && context->run) {
    written = WrittenDisc{ReadString(fileSystem, ATTR_VOLUME_LABEL).value_or(u""),
                          context->run->lastDisc ? discIndex + 1 : kUnknownDiscCount};
  }
  if (!WriteDiscLayoutFile(path, discIndex, written ? &*written : nullptr)) {
    // The file is on no clean-up list yet, so a failed write has to delete it here.
    plat::DeleteFileW(path);
    LogCheckFailure(kSource);
    return false;
  }
  if (FeatureFlags() & kFeatureBackupLayout) {
    // The backup places its layout files itself.
    std::lock_guard<std::mutex> lock(m_specialLock);
    // The path is kept off the temporary-file lists, so RemoveSpecialTempFiles does not delete it
    // before the backup has fetched it through LayoutFilePaths.
    m_layoutFiles.push_back(path);
    return true;
  }
  // Without a context the tree's new entry names this file as its source, so it must stay until
  // the session's files are removed.
  KeepSpecialTempFile(path, context != nullptr);
  const bool added = AddDiscSpecialFiles(fileSystem, path, context);
  // A running writer has copied what it was handed: the disc's temporary files can go now.
  if (context) RemoveSpecialTempFiles(true);
  return added;
}

// Wraps the running writer and its run in a context that lives only for this call.
bool CDataLayout::SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, CRTProject& writer, WriteContext& run) {
  SpecialFileContext context{&writer, &run};
  return SaveLayoutFile(fileSystem, discIndex, &context);
}

// Files for a running writer go on the per-disc list and can be deleted after that disc; the
// others wait on the session list until a full removal.
void CDataLayout::KeepSpecialTempFile(const std::u16string& path, bool perDisc) {
  std::lock_guard<std::mutex> lock(m_specialLock);
  (perDisc ? m_discTempFiles : m_sessionTempFiles).push_back(path);
}

// The per-disc list is emptied on either kind of call, the session list only when perDiscOnly is
// false. The paths are taken out under the lock and deleted after it is released, so slow file
// access does not block other threads and no path is handled twice.
void CDataLayout::RemoveSpecialTempFiles(bool perDiscOnly) {
  std::vector<std::u16string> files;
  {
    std::lock_guard<std::mutex> lock(m_specialLock);
    files.swap(m_discTempFiles);
    if (!perDiscOnly) {
      files.insert(files.end(), m_sessionTempFiles.begin(), m_sessionTempFiles.end());
      m_sessionTempFiles.clear();
    }
  }
  for (const auto& file : files) plat::DeleteFileW(file);
}

// Takes the special files out of a project's tree, so that an imported disc does not show them as
// the user's files. Entries that are not there are skipped.
HRESULT CDataLayout::RemoveRestoreToolEntries(IProjectEngine* project) {
  if (!project) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  InterfacePtr<IFolderNode> root;
  if (HRESULT hr = GetRootFolder(project, root.Put()); hr != BO_OK || !root) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTFOUND;
  }
  // Removing the private folder takes the tool and the layout file inside it along.
  for (const char16_t* name : {kAutorun, kLauncher, kPrivateFolder}) RemoveNamedChild(root.Get(), name);
  return BO_OK;
}

// --- the disc import ---

HRESULT CDataLayout::CheckImportableDisc(IBoUnknown* discObject) {
  InterfacePtr<IAttributeContainer> disc;
  if (!discObject || disc.QueryFrom(discObject) != BO_OK) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  // A disc must be appendable, hold at least one mode 1 or mode 2 XA track and have no audio
  // track. A mixed disc with one audio track and one data track is therefore refused.
  if (disc->GetLong(ATTR_DISC_CONTENT_TYPE) != kDiscContentNotImportable && disc->GetBool(ATTR_IS_APPENDABLE) &&
      disc->GetLong(ATTR_AUDIO_TRACK_COUNT) == 0 &&
      (disc->GetLong(ATTR_MODE1_TRACK_COUNT) != 0 || disc->GetLong(ATTR_MODE2XA_TRACK_COUNT) != 0)) {
    return BO_OK;
  }
  LogLevel0(u"CDataLayout::CheckImportableDisc(), the disc is no appendable data disc\n");
  return BO_E_DISCNOTIMPORTABLE;
}

// Finds the layout file of a disc to be imported and takes over its encryption and compression
// settings. Success with an empty layoutFile means that none was found to use. Otherwise the path
// is either on the disc itself or a deciphered copy that RemoveImportLayoutCopy deletes.
HRESULT CDataLayout::ReadImportDiscLayout(IBoUnknown* discObject, std::u16string* layoutFile) {
  if (!layoutFile) {
    LogCheckFailure(kSource);
    return BO_E_BUSY;
  }
  layoutFile->clear();
  if (HRESULT hr = CheckImportableDisc(discObject); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  // The files are read from the drive that holds the disc, whichever the project writes to.
  InterfacePtr<IAttributeContainer> disc;
  // The result needs no check: CheckImportableDisc has just made the same query on this object.
  disc.QueryFrom(discObject);
  const std::u16string letter = ReadString(disc.Get(), ATTR_DRIVE_LETTER).value_or(u"");
  if (letter.empty()) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  // Only the first character of the drive letter is used, so "E" and "E:" both give "E:\$BEXIL$\".
  const std::u16string folder = letter.substr(0, 1) + u":\\" + kPrivateFolder + u"\\";
  std::u16string use;
  bool temporary = false;
  const std::u16string plain = folder + kLayoutFile;
  if (FileExists(plain)) {
    CInfReader reader;
    reader.ReadNonLayoutSections(plain);
    // Tested before any password is asked for, so the user is not prompted for a disc that would
    // be refused anyway.
    if (reader.OverSpanInfo() || reader.BackupInfo()) {
      LogLevel0(u"CDataLayout::ReadImportDiscLayout(), a disc of a spanned set or of a backup is not imported\n");
      return BO_E_NOTSUPPORTED;
    }
    if (reader.CryptInfo() && reader.CryptInfo()->bEncrypted) {
      // The layout text is readable here, so it cannot prove a password; "Encrypt.id" is
      // deciphered for that. The null target means check only, with no file written.
      if (HRESULT hr = AskPasswordAndDecryptFile(folder + kEncryptId, nullptr); hr != BO_OK) {
        LogCheckFailure(kSource);
        return hr;
      }
      use = plain;
    } else if (reader.CompressionInfo() && reader.CompressionInfo()->bCompressed) {
      use = plain;
    }
  }
  // Reached with an empty path when there is no plain layout file, or when it reports neither
  // encryption nor compression. The enciphered one is then tried.
  if (use.empty()) {
    const std::u16string ciphered = folder + kCipheredLayoutFile;
    if (FileExists(ciphered)) {
      const std::u16string copy = MakeTempFileName(m_spProject.Get());
      if (copy.empty()) {
        LogCheckFailure(kSource);
        return BO_E_WRITEFAILED;
      }
      if (HRESULT hr = AskPasswordAndDecryptFile(ciphered, &copy); hr != BO_OK) {
        // A cancelled or failed decryption may leave a partial copy, which nobody else would
        // delete.
        plat::DeleteFileW(copy);
        LogCheckFailure(kSource);
        return hr;
      }
      use = copy;
      temporary = true;
    }
  }
  // No layout file to use is not an error: the disc is imported with its names as they are.
  if (use.empty()) return BO_OK;

  CInfReader reader;
  reader.ReadNonLayoutSections(use);
  // Repeated because a deciphered copy has not been looked at before; its sections could not be
  // read until now.
  if (reader.OverSpanInfo() || reader.BackupInfo()) {
    if (temporary) plat::DeleteFileW(use);
    LogLevel0(u"CDataLayout::ReadImportDiscLayout(), a disc of a spanned set or of a backup is not imported\n");
    return BO_E_NOTSUPPORTED;
  }
  // The disc's settings replace the project's, so that the session added to it uses the same
  // cipher provider and way of naming.
  if (const InfCryptInfo* crypt = reader.CryptInfo(); crypt && crypt->bEncrypted) {
    m_spProject->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
    m_spProject->SetBool(AttrDisguisedNames, crypt->bHideFilename != 0);
    m_spProject->SetString(AttrCipherProvider, crypt->cProviderName.c_str());
  }
  if (const InfCompressionInfo* compression = reader.CompressionInfo(); compression && compression->bCompressed) {
    m_spProject->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  }
  // Runs after the attributes are set, since the features are brought in line with them;
  // RecoverOriginalNames later decides by those flags.
  UpdateFeatures(kFeatureCompress | kFeatureEncrypt, false);
  // Only a deciphered copy is remembered for deletion. A plain path points at the file on the disc
  // itself.
  if (temporary) {
    std::lock_guard<std::mutex> lock(m_specialLock);
    m_importCopy = use;
  }
  *layoutFile = use;
  return BO_OK;
}

// The path is swapped out under the lock and deleted outside it; a second call finds it empty and
// does nothing.
void CDataLayout::RemoveImportLayoutCopy() {
  std::u16string copy;
  {
    std::lock_guard<std::mutex> lock(m_specialLock);
    copy.swap(m_importCopy);
  }
  if (!copy.empty()) plat::DeleteFileW(copy);
}

// Gives imported files their original names back from the layout file that ReadImportDiscLayout
// found, then removes the special files from the tree. Without encryption or compression it
// returns at once and leaves the tree as it is.
HRESULT CDataLayout::RecoverOriginalNames(IProjectEngine* project, const std::u16string& layoutFile) {
  const ULONG flags = FeatureFlags();
  if (!(flags & (kFeatureEncrypt | kFeatureCompress))) return BO_OK;
  if (InterfacePtr<IProgress> progress = CurrentProgress()) {
    progress->SetString(ATTR_LONG_NAME, u"Recovering original file names ...");
  }
  InterfacePtr<IFolderNode> root;
  if (project) GetRootFolder(project, root.Put());
  CInfReader reader;
  // An empty path counts as not opened, which makes the method return BO_E_BUSY at the end.
  const bool opened = !layoutFile.empty() && reader.ReadLayoutSectionStart(layoutFile, false);
  if (opened && root) {
    // Two passes over the tree: the first collects the names from the open layout section, the
    // second applies them. The reader must stay open while the first one runs.
    Traverse_ReadOriginalNames read(reader, (flags & kFeatureDisguisedNames) != 0, true);
    read.TraverseChildren(nullptr, root.Get(), 0, 0);
    Traverse_RestoreOriginalNames restore(root.Get(), false);
    restore.Execute(0);
  }
  // Stop pairs only with a start that succeeded.
  if (opened) reader.ReadNonLayoutSectionStop();
  // Done even if the layout file could not be opened, and only after the names are restored.
  if (project) RemoveRestoreToolEntries(project);
  return opened ? BO_OK : BO_E_BUSY;
}

// Returns a copy made under the lock, so the caller can walk it while SaveLayoutFile adds further
// paths.
std::vector<std::u16string> CDataLayout::LayoutFilePaths() {
  std::lock_guard<std::mutex> lock(m_specialLock);
  return m_layoutFiles;
}

// Only the list is cleared; the files it named stay on disk.
void CDataLayout::ClearLayoutFilePaths() {
  std::lock_guard<std::mutex> lock(m_specialLock);
  m_layoutFiles.clear();
}

/*
 * Writes a layout as plain files and folders below a target folder. WriteToTarget opens the target
 * and lets the walk make folders and copy files, then adds the layout and backup files.
 * CreateTargetFolder keeps opened folders in m_folders by relative path, and CopyToTarget looks
 * there for the folder a file goes into, so a folder has to come before its contents. Failures are
 * passed on in m_state: later stages run only while it is kWriterRunning, and it decides the
 * result at the end.
 */
#include "writers/HardDiskWriter.h"

#include "WriterWalk.h"
#include "runtime/AttributeIds.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// Plain copies move 1 MiB per read and per write: a few system calls per file, as `cp` does.
constexpr ULONG kHardDiskBufferBytes = 0x100000;
// A kernel copy moves up to 16 MiB per call; a cancel is looked at between calls.
constexpr size_t kKernelCopyBytes = size_t{16} << 20;
constexpr ULONG kPhaseHardDisk = 370;
constexpr ULONG kFeatureDisguisedBit = 0x4;

// Each "\"-separated part of a relative path is a safe component.
bool IsSafeRelativePath(const std::u16string& path) {
  // "a\b" is checked as "a", then "b". At the last part slash is npos and the oversized count
  // takes the rest of the string. An empty path, a leading, doubled or trailing backslash gives an
  // empty part and is refused.
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(u'\\', start);
    if (!IsSafePathComponent(path.substr(start, slash - start))) return false;
    if (slash == std::u16string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool IsSafePathComponent(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // The length 3 keeps the NUL in the searched set; without it the view would end before the NUL.
  return name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string::npos;
}

// The retry flag changes nothing here, since WriteToTarget ignores it: each call runs the whole
// layout again.
HRESULT CRTProjectHD::Execute(CLayoutProgress& progress, bool retry) {
  if (!CanExecute()) return BO_E_NOTREADY;
  m_state = kWriterRunning;
  return WriteToTarget(progress, retry);
}

HRESULT CRTProjectHD::WriteToTarget(CLayoutProgress& layoutProgress, bool) {
  std::u16string folder = GetAttributeString(m_project.Get(), ATTR_BACKUP_HARD_DRIVE_PATH);
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  const std::u16string name = m_owner ? m_owner->BackupName() : std::u16string();
  if (!name.empty() && !IsSafePathComponent(name)) {
    SetState(kWriterFailed);
    return BO_E_WRITEFAILED;
  }
  // With an empty name the path still ends in a backslash, which the loop below strips. It stops
  // at three characters so that "C:\" stays a root, while "D:\out\" becomes "D:\out".
  folder += name;
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  m_targetFolder = folder;
  // A target folder this run makes holds only what the run puts there.
  const bool existed = plat::GetFileAttributesW(m_targetFolder) != plat::INVALID_FILE_ATTRIBUTES;
  const DWORD made = plat::CreateDirectoriesW(m_targetFolder);
  if (made != 0 && made != plat::ERROR_ALREADY_EXISTS) return BO_E_FOLDERNOTCREATED;
  m_folders.clear();
  // The empty key stands for the target itself; files and folders whose relative path has no
  // backslash find their parent under it.
  if (m_folders[u""].Open(m_targetFolder, !existed) != 0) return BO_E_FOLDERNOTCREATED;

  WriteContext context;
  // This context gets its own buffer and no data track, so FlushBuffer hands full buffers to
  // WriteBlock.
  context.ownedBuffer.assign(kHardDiskBufferBytes, 0);
  context.buffer = context.ownedBuffer.data();
  context.bufferBytes = kHardDiskBufferBytes;
  context.readBuffer.resize(kHardDiskBufferBytes);
  InterfacePtr<IProgress> progress(layoutProgress.ProgressObject());
  context.progress = progress.Get();
  if (progress) {
    progress->SetString(ATTR_LONG_NAME, m_targetFolder.c_str());
    progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kPhaseHardDisk);
  }
  InterfacePtr<IFolderNode> root;
  if (GetRootFolder(m_project.Get(), root.Put()) != BO_OK || !root) {
    // No return here: the state makes the sync and the special files below be skipped, and the
    // switch turns it into the result.
    SetState(kWriterFailed);
  } else {
    LogLevel0(u"CRTProjectHD::WriteToTargetEx(), start traversing layout...\n");
    CWriterWalk walk(*this, context, nullptr, &layoutProgress);
    walk.Run(root.Get());
  }
  // The files are renamed into place without waiting for the device each; one sync of the
  // target's file system makes them durable before the layout file that lists them is written.
  if (m_fileWritten && m_state == kWriterRunning && !SyncTarget()) SetState(kWriterFailed);
  if (m_state == kWriterRunning) {
    context.lastDisc = true;
    LogLevel0(u"CRTProjectHD::WriteToTargetEx(), start writing special files...\n");
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    if (m_project->GetEngineObject(object.Put()) == BO_OK && object) fileSystem.QueryFrom(object);
    const ULONG flags = m_owner ? m_owner->FeatureFlags() : 0;
    if (m_owner && !m_owner->SaveLayoutFile(fileSystem.Get(), 0, *this, context)) SetState(kWriterFailed);
    if (m_owner && (flags & kFeatureBackupLayout) &&
        m_owner->AddBackupFilesToLayout(fileSystem.Get(), 0, *this, context) != 0) {
      SetState(kWriterFailed);
    }
  }
  // The sync above came before the layout and backup files, so they need one of their own.
  if (m_fileWritten && m_state == kWriterRunning && !SyncTarget()) SetState(kWriterFailed);
  switch (m_state) {
    case kWriterFailed:
    case kWriterSourceFailed:
      return BO_E_WRITEFAILED;
    case kWriterRunFailed:
      return BO_E_BUSY;
    default:
      // A cancellation also ends here; the caller reads it from the progress object.
      m_state = kWriterDone;
      return BO_OK;
  }
}

bool CRTProjectHD::SyncTarget() {
  const DWORD error = plat::SyncFileSystemW(m_targetFolder);
  if (error != 0) LogLevel0(u"CRTProjectHD: the target folder could not be synced (error %u)\n", error);
  return error == 0;
}

bool CRTProjectHD::CreateTargetFolder(ILayoutNode* folder) {
  // Inside the walk the walk's folder path; a folder the layout adds afterwards (the private
  // folder of the special files) by its own layout path.
  std::u16string relative;
  if (m_walk) {
    relative = m_walk->FolderPath();
  } else if (folder) {
    relative = ReadString(folder, ATTR_LONG_LAYOUT_PATH_NAME).value_or(u"");
    while (!relative.empty() && relative.front() == u'\\') relative.erase(0, 1);
  }
  if (!IsSafeRelativePath(relative)) return false;
  // Made in its parent, which the walk made or met before.
  const size_t slash = relative.rfind(u'\\');
  // For "docs\img" the parent key is "docs" and the child name "img". For "docs" alone slash is
  // npos: the key is empty, and slash + 1 wraps to 0, giving the whole name.
  const auto parent = m_folders.find(slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash));
  // A folder made by its full path is not entered in m_folders, so CopyToTarget writes its files
  // by full path too.
  if (parent == m_folders.end()) {
    const DWORD made = plat::CreateDirectoryW(m_targetFolder + u"\\" + relative);
    return made == 0 || made == plat::ERROR_ALREADY_EXISTS;
  }
  plat::TargetFolder child;
  if (parent->second.OpenChild(relative.substr(slash + 1), &child) != 0) return false;
  // The walk writes a folder's files before its folders: the parent's names are done with.
  parent->second.ForgetNames();
  m_folders[relative] = std::move(child);
  return true;
}

// Opens the source before the replacement is begun, so an unreadable source leaves the target
// untouched. Each failure found here sets the state that tells source from target trouble; the
// copy helpers set their own.
bool CRTProjectHD::CopyToTarget(ILayoutNode* file, const std::u16string& relative, WriteContext& context,
                                bool keepTime) {
  if (!IsSafeRelativePath(relative)) {
    SetState(kWriterFailed);
    return false;
  }
  const std::u16string path = ReadString(file, ATTR_LONG_PATH_NAME).value_or(u"");
  plat::FileHandle source;
  plat::FileTimes times;
  if (path.empty() || source.Open(path) != 0 || source.GetTimes(&times) != 0) {
    SetState(kWriterSourceFailed);
    return false;
  }
  // Written whole under a temporary name, renamed over the target only when complete; in a
  // folder already located, by its name there.
  const size_t slash = relative.rfind(u'\\');
  const auto folder = m_folders.find(slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash));
  plat::FileReplacement replacement;
  const DWORD begun = folder != m_folders.end() ? replacement.BeginIn(folder->second, relative.substr(slash + 1))
                                                : replacement.Begin(m_targetFolder + u"\\" + relative);
  if (begun != 0) {
    SetState(kWriterFailed);
    return false;
  }
  if (m_writeFlags == 0) {
    context.streamBytes = 0;
    if (!CopyPlain(source, replacement.File(), context)) return false;
  } else {
    // CopyFileData is given the file node, not this handle, which was needed only for the check
    // and the times.
    source.Close();
    ULONGLONG read = 0;
    if (!CopyFileData(file, context, 0, false, &read, &replacement.File()) || !EndFile(context, &replacement.File())) {
      // Bytes left from the broken file would otherwise start the next file that goes through this
      // buffer.
      context.bufferUsed = 0;
      return false;
    }
  }
  if (keepTime && times.lastWrite != 0) replacement.File().SetTimes({0, 0, times.lastWrite});
  if (replacement.CommitDeferred() != 0) {
    SetState(kWriterFailed);
    return false;
  }
  // Tells WriteToTarget that there is something to sync; a run that wrote no file skips it.
  m_fileWritten = true;
  return true;
}

// Copies until a call moves nothing. A 40 MiB file takes at least three calls with data and one
// that returns 0; an empty file ends at the first.
bool CRTProjectHD::CopyPlain(plat::FileHandle& source, plat::FileHandle& target, WriteContext& context) {
  for (;;) {
    if (CancelRequested(context.progress)) {
      SetState(kWriterCancelled, true);
      return false;
    }
    size_t copied = 0;
    bool targetFailed = false;
    if (source.CopyTo(target, kKernelCopyBytes, context.readBuffer.data(), context.readBuffer.size(), &copied,
                      &targetFailed) != 0) {
      SetState(targetFailed ? kWriterFailed : kWriterSourceFailed);
      return false;
    }
    if (copied == 0) return true;
    context.streamBytes += copied;
  }
}

bool CRTProjectHD::WriteFileToDisc(ILayoutNode* file, WriteContext& context) {
  const std::u16string name = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  LogLevel0(u"CRTProjectHD::WriteFileToDisc(), start writing file:%s ...\n",
            ReadString(file, ATTR_LONG_PATH_NAME).value_or(u""));
  if (!IsSafePathComponent(name)) {
    SetState(kWriterFailed);
    return false;
  }
  if (!PrepareFileHeader(context)) return false;
  const std::u16string folder = m_walk ? m_walk->FolderPath() : std::u16string();
  if (!CopyToTarget(file, folder.empty() ? name : folder + u"\\" + name, context, true)) return false;
  SeekFileInText(file);
  // The seek puts the cursor on the first number of the file's "#00-00," record. Each patch fills
  // two digits and moves three on, past the dash, so two calls give "#01-01,": a hard disk counts
  // as disc 1 throughout.
  PatchDiscNumber(1);
  PatchDiscNumber(1);
  return true;
}

bool CRTProjectHD::WriteSpecialFileToDisc(ILayoutNode* file, WriteContext& context) {
  const std::u16string name = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  // Skipped, yet reported as success so that the caller carries on.
  if (name == u"AUTORUN.INF") return true;
  // CopyToTarget reads the flags from the member, so they are changed for this one file and put
  // back before the return. Special files go out raw unless a cipher name is found below.
  const ULONG kept = m_writeFlags;
  m_writeFlags = 0;
  const ULONG flags = m_owner ? m_owner->FeatureFlags() : 0;
  bool result = true;
  if (flags & kFeatureDisguisedBit) {
    if (auto cipherName = SpecialFileCipherName(name, flags)) {
      file->SetString(ATTR_LONG_NAME, cipherName->c_str());
      file->SetString(ATTR_SHORT_NAME, cipherName->c_str());
      m_writeFlags = kWriteEncipher;
      result = PrepareFileHeader(context);
    }
  }
  LogLevel0(u"CRTProjectHD::WriteSpecialFileToDisc(), start writing file:%s ...\n",
            ReadString(file, ATTR_LONG_PATH_NAME).value_or(u""));
  if (result) {
    std::u16string relative = ReadString(file, ATTR_LONG_LAYOUT_PATH_NAME).value_or(u"");
    while (!relative.empty() && relative.front() == u'\\') relative.erase(0, 1);
    result = CopyToTarget(file, relative, context, false);
  }
  m_writeFlags = kept;
  return result;
}

HRESULT CRTProjectHD::WriteBlock(WriteContext& context, plat::FileHandle* target, ULONGLONG* written) {
  const ULONG count = context.bufferUsed;
  // Emptied before the write, so the buffer counts as free even when the write fails.
  context.bufferUsed = 0;
  if (count == 0) return BO_OK;
  if (!target || target->Write(context.buffer, count) != 0) {
    SetState(kWriterFailed);
    return BO_E_BUSY;
  }
  if (written) *written += count;
  return BO_OK;
}

// Replaces the base version, which fills the last block with zeros: here only the bytes held are
// written, so the file keeps its exact length. An empty buffer succeeds without a write.
bool CRTProjectHD::EndFile(WriteContext& context, plat::FileHandle* target) { return FlushBuffer(context, target, true); }

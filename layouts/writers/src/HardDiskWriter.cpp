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
constexpr ULONG kPhaseHardDisk = 370;
constexpr ULONG kFeatureDisguisedBit = 0x4;

// Each "\"-separated part of a relative path is a safe component.
bool IsSafeRelativePath(const std::u16string& path) {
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
  return name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string::npos;
}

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
  folder += name;
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  m_targetFolder = folder;
  const DWORD made = plat::CreateDirectoriesW(m_targetFolder);
  if (made != 0 && made != plat::ERROR_ALREADY_EXISTS) return BO_E_FOLDERNOTCREATED;

  WriteContext context;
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
  const DWORD made = plat::CreateDirectoryW(m_targetFolder + u"\\" + relative);
  return made == 0 || made == plat::ERROR_ALREADY_EXISTS;
}

bool CRTProjectHD::CopyToTarget(ILayoutNode* file, const std::u16string& relative, WriteContext& context,
                                bool keepTime) {
  if (!IsSafeRelativePath(relative)) {
    SetState(kWriterFailed);
    return false;
  }
  const std::u16string source = ReadString(file, ATTR_LONG_PATH_NAME).value_or(u"");
  plat::FileInfo info;
  if (source.empty() || plat::GetFileInfoW(source, &info) != 0 || info.isFolder) {
    SetState(kWriterSourceFailed);
    return false;
  }
  // Written whole under a temporary name, renamed over the target only when complete.
  plat::FileReplacement replacement;
  if (replacement.Begin(m_targetFolder + u"\\" + relative) != 0) {
    SetState(kWriterFailed);
    return false;
  }
  ULONGLONG read = 0;
  if (!CopyFileData(file, context, 0, false, &read, &replacement.File()) || !EndFile(context, &replacement.File())) {
    context.bufferUsed = 0;
    return false;
  }
  if (keepTime && info.times.lastWrite != 0) replacement.File().SetTimes({0, 0, info.times.lastWrite});
  if (replacement.CommitDeferred() != 0) {
    SetState(kWriterFailed);
    return false;
  }
  m_fileWritten = true;
  return true;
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
  PatchDiscNumber(1);
  PatchDiscNumber(1);
  return true;
}

bool CRTProjectHD::WriteSpecialFileToDisc(ILayoutNode* file, WriteContext& context) {
  const std::u16string name = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  if (name == u"AUTORUN.INF") return true;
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
  context.bufferUsed = 0;
  if (count == 0) return BO_OK;
  if (!target || target->Write(context.buffer, count) != 0) {
    SetState(kWriterFailed);
    return BO_E_BUSY;
  }
  if (written) *written += count;
  return BO_OK;
}

bool CRTProjectHD::EndFile(WriteContext& context, plat::FileHandle* target) { return FlushBuffer(context, target, true); }

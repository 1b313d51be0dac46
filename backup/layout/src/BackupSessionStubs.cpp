// Stand-ins for the session builds, the append, the change check and the project files on
// the target until they are built: each answers BO_E_NOTIMPLEMENTED.
#include "backuplayout/BackupLayout.h"

// Placeholder methods that fail at once, reading no argument and changing no state of the layout,
// a disc or the work folder. A caller that stops on the first failed step therefore leaves nothing
// half done here. CheckForChanges alone also hands back a value.
HRESULT CBackupLayout::PrepareBody(IProgress*, uintptr_t) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::BuildSession() { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::PopulateSession(IFileSystemObject*, IFolderNode*) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::CreateSessionFolder(IFolderNode*) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::BuildIncrementalSession(IFolderNode*, bool) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::WrapInSessionFolder(IFolderNode*) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::UnwrapPreviousTree(IFolderNode*) { return BO_E_NOTIMPLEMENTED; }
// None of the three output pointers is written, so a caller must test the result before using
// them.
HRESULT CBackupLayout::CloneProjectTree(IProjectEngine**, IFileSystemObject**, IFolderNode**) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CBackupLayout::AppendToLastSession() { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::CheckForChanges(const char16_t*, bool* changed) {
  // The flag is set despite the failure, so a caller reading only the flag won't take the source
  // as unchanged; null skips it.
  if (changed) *changed = true;
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CBackupLayout::AddBackupFilesToLayout(IFileSystemObject*, ULONG, WriteContext&) { return BO_E_NOTIMPLEMENTED; }
// Passing nullptr as the context selects this overload, since the other takes a reference.
HRESULT CBackupLayout::AddBackupFilesToLayout(IFileSystemObject*, ULONG, SpecialFileContext*) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CBackupLayout::AddBackupFilesToAllDiscs() { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::CopyInfToTarget(const std::u16string&, const std::u16string&, bool) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CBackupLayout::AddInfOnTargetFiles(IFileSystemObject*, IFolderNode*, SpecialFileContext*) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CBackupLayout::RenameBackup(const std::u16string&) { return BO_E_NOTIMPLEMENTED; }
HRESULT CBackupLayout::CheckHardDrivePathLengths() { return BO_E_NOTIMPLEMENTED; }

#pragma once
// CRTProjectHD: the hard-disk writer of a backup. Every file of the layout becomes a file under
// "Backup Hard Drive Path" and the backup's name, in the layout's folder structure, with the
// source's last-write time; the special files go beside them. No engine, no capacity, one
// "disc". Each file is written under a temporary name and renamed when whole, so a cancelled
// or failed file leaves nothing under its name. Files are renamed into place without a device
// flush each; one sync of the target's file system follows the tree and one the special files.
// Names from the tree (files and discs) are one path component each: "..", ".", empty names
// and names holding "\", "/" or NUL are refused.
//
// Speed: each folder of the target is located once (plat::TargetFolder); in a folder the
// writer made itself, files are created under their exact names without the case-insensitive
// lookup of each name, which a folder that was there before keeps. Plain files (write flags 0)
// are copied in the kernel (copy_file_range) where the file system allows it.
//
// Threads: the layout's worker; one thread at a time.
#include <unordered_map>

#include "platform/FileApi.h"
#include "writers/DiscWriter.h"

class CRTProjectHD : public CRTProject {
 public:
  using CRTProject::CRTProject;

  HRESULT Execute(CLayoutProgress& progress, bool retry) override;
  HRESULT WriteToTarget(CLayoutProgress& progress, bool retry) override;
  bool WriteFileToDisc(ILayoutNode* file, WriteContext& context) override;
  bool WriteSpecialFileToDisc(ILayoutNode* file, WriteContext& context) override;
  HRESULT WriteBlock(WriteContext& context, plat::FileHandle* target, ULONGLONG* written) override;
  bool CreateTargetFolder(ILayoutNode* folder) override;
  bool EndFile(WriteContext& context, plat::FileHandle* target) override;

  const std::u16string& TargetFolder() const { return m_targetFolder; }

 private:
  // Copies source into target (relative to the target folder) under a temporary name, with
  // the source's last-write time when keepTime.
  bool CopyToTarget(ILayoutNode* file, const std::u16string& target, WriteContext& context, bool keepTime);
  // The source's bytes as they are (write flags 0), from its position to the end.
  bool CopyPlain(plat::FileHandle& source, plat::FileHandle& target, WriteContext& context);
  // Flushes the target's file system (the files committed without a sync each).
  bool SyncTarget();

  std::u16string m_targetFolder;
  // The folders of the target located so far, by their path relative to it ("" the target).
  std::unordered_map<std::u16string, plat::TargetFolder> m_folders;
};

// Whether a name from a tree or a file may be one component of a target path.
bool IsSafePathComponent(const std::u16string& name);

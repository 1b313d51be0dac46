/*
 * Drives a disc writer through a layout tree by recursion, keeping the source position, folder
 * names and destination folders on three parallel stacks. Each child's key is first compared with
 * the resume point; what passes goes either down into WalkFolder or to VisitFile, which has the
 * writer store the file and then lists the resulting extent. The writer's state is the shared stop
 * signal: once it leaves kWriterRunning, the loops at each level end.
 */
#include "WriterWalk.h"

#include <cstring>

#include "framework/Traverse.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"

void CWriterWalk::Run(IFolderNode* root) {
  m_resuming = !m_context.resume.path.empty();
  m_path.clear();
  m_names.clear();
  // The writer can reach Path and FolderPath through this pointer only while the walk runs.
  m_writer.m_walk = this;
  WalkFolder(root);
  m_writer.m_walk = nullptr;
}

std::u16string CWriterWalk::FolderPath() const {
  std::u16string path;
  for (const auto& name : m_names) path += (path.empty() ? u"" : u"\\") + name;
  return path;
}

// Tells where a child stands by comparing one key per depth. With a resume path of {0x80000002,
// 5}, root files and folder 1 are Before and folder 2 is OnTheWay; inside it, file 4 is Before and
// file 5 is At. Once m_resuming is false, every key is After.
CWriterWalk::Place CWriterWalk::Locate(ULONG key) const {
  const auto& resume = m_context.resume.path;
  const size_t depth = m_path.size();
  if (!m_resuming || depth >= resume.size()) return Place::After;
  if (key < resume[depth]) return Place::Before;
  if (key > resume[depth]) return Place::After;
  return depth + 1 == resume.size() ? Place::At : Place::OnTheWay;
}

void CWriterWalk::WalkFolder(IFolderNode* folder) {
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  // Files go in pass 0 and folders in pass 1, so keys rise in visiting order, which Locate's
  // less-than and greater-than tests rely on.
  for (int pass = 0; pass < 2 && !Stopped(); ++pass) {
    const bool folders = pass == 1;
    for (ULONG i = 0; i < count && !Stopped(); ++i) {
      InterfacePtr<ILayoutNode> child;
      if (folder->GetChild(i, child.Put()) != BO_OK || !child) continue;
      const bool isFolder = child->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder;
      if (isFolder != folders) continue;
      // The index counts all children, files and folders together, so a key stays the same
      // whichever pass meets it.
      const ULONG key = (isFolder ? kFolderKeyBit : 0) | i;
      const Place place = Locate(key);
      if (place == Place::Before) continue;  // on an earlier disc
      if (place == Place::After) m_resuming = false;
      if (!isFolder) {
        VisitFile(child.Get(), key);
        continue;
      }
      InterfacePtr<IFolderNode> source;
      if (source.QueryFrom(child) != BO_OK) continue;
      m_writer.SeekFolderInText(child.Get(), true);
      InterfacePtr<IFolderNode> copy;
      if (!m_destination.empty()) {
        const std::u16string longName = ReadString(child.Get(), ATTR_LONG_NAME).value_or(u"");
        const std::u16string shortName = ReadString(child.Get(), ATTR_SHORT_NAME).value_or(u"");
        if (m_destination.back()->AddSingleFolder(longName.c_str(), shortName.c_str(), copy.Put()) != BO_OK) {
          m_writer.SetState(kWriterFailed);
          return;
        }
        m_destination.push_back(copy);
      }
      // Pushed before CreateTargetFolder, so FolderPath already ends in this folder during that
      // call.
      m_names.push_back(ReadString(child.Get(), ATTR_LONG_NAME).value_or(u""));
      if (!m_writer.CreateTargetFolder(child.Get())) {
        m_writer.SetState(kWriterFailed);
        return;
      }
      m_path.push_back(key);
      WalkFolder(source.Get());
      m_path.pop_back();
      m_names.pop_back();
      if (!m_destination.empty() && copy) m_destination.pop_back();
      m_writer.SeekFolderInText(child.Get(), false);
    }
  }
}

void CWriterWalk::VisitFile(ILayoutNode* file, ULONG key) {
  m_path.push_back(key);
  const bool resumedHere = m_resuming;  // Place::At: the file cut on the previous disc
  m_resuming = false;
  // Only the file cut on the previous disc keeps its offset; any other starts at its first byte.
  if (!resumedHere) m_context.resume.offset = 0;
  if (file->GetBool(ATTR_FILE_IS_IMPORTED)) {
    // An earlier session's file is listed at its extent, never written again.
    if (!m_destination.empty()) {
      InterfacePtr<ILayoutNode> copy;
      m_destination.back()->AddExistingNode(file, copy.Put());
    }
  } else {
    // Cleared before the write, so the previous file's extent cannot be listed for this one.
    m_context.extentValid = false;
    m_writer.WriteFileToDisc(file, m_context);
    // Only a file this disc holds bytes of is listed, at the extent of those bytes.
    if (m_context.extentValid && !m_destination.empty()) ListFile(file);
  }
  if (m_writer.State() == kWriterDiscFull) {
    // Must come before the pop below, while the path still ends in this file's key.
    m_writer.m_resume.path = m_path;
  }
  m_path.pop_back();
  if (m_progress && m_progress->GetProgress() == kProgressComplete) m_writer.SetState(kWriterCancelled, true);
}

void CWriterWalk::ListFile(ILayoutNode* file) {
  IFolderNode* folder = m_destination.back().Get();
  EngineFindData data{};
  const std::u16string longName = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  const std::u16string shortName = ReadString(file, ATTR_SHORT_NAME).value_or(u"");
  const ULONGLONG time = file->GetLongLong(ATTR_FILETIME_64_BIT);
  data.dwFileAttributes = file->GetLong(ATTR_ATTRIBUTES);
  data.ftLastWriteTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  // The listed size is the extent's length, not the source file's size: 0x100000005 bytes give
  // high 1 and low 5.
  data.nFileSizeHigh = static_cast<DWORD>(m_context.extent.length >> 32);
  data.nFileSizeLow = static_cast<DWORD>(m_context.extent.length);
  // copy adds no terminator; the zeroed struct and the limit of one less than the array supply it.
  longName.copy(data.cFileName, MAX_PATH - 1);
  shortName.copy(data.cAlternateFileName, std::size(data.cAlternateFileName) - 1);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
  const std::u16string source = ReadString(file, ATTR_LONG_PATH_NAME).value_or(longName);
  InterfacePtr<ILayoutNode> node;
  if (folder->AddSingleFile(source.c_str(), longName.c_str(), shortName.c_str(), node.Put()) != BO_OK || !node) {
    m_writer.SetState(kWriterFailed);
    return;
  }
  // Marks the entry so that a later walk over it takes VisitFile's imported branch.
  node->SetBool(ATTR_FILE_IS_IMPORTED, true);
  node->SetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, reinterpret_cast<const BYTE*>(&m_context.extent),
                sizeof(FileExtent));
}

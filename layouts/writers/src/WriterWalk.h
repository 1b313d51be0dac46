#pragma once
// CWriterWalk: the walk that drives a writer over the layout tree. A folder's files come
// before its subfolders; entering a folder copies it into the destination tree; a file is
// written unless it is imported and is listed in the destination when this disc holds its
// bytes (or it is imported). Positions are walk-order keys (files by index, then folders by
// index), so a resume point names the file where a disc stopped; a later disc walks again
// from the root, passes over what lies before that point, and enters only the folders on the
// way to it.
#include <vector>

#include "writers/DiscWriter.h"

class CWriterWalk {
 public:
  // destination: the writer's tree root (null for the hard-disk writer's walk, which creates
  // target folders instead). progress: moves per file; a refused move cancels.
  CWriterWalk(CRTProject& writer, WriteContext& context, IFolderNode* destination, CLayoutProgress* progress)
      : m_writer(writer), m_context(context), m_progress(progress) {
    if (destination) m_destination.emplace_back(destination);
  }

  // Walks the tree under root from the context's resume point.
  void Run(IFolderNode* root);
  // The key path of the file being visited.
  const std::vector<ULONG>& Path() const { return m_path; }
  // The long names of the folders entered, from the root, joined by "\" (empty at the root).
  std::u16string FolderPath() const;

 private:
  void WalkFolder(IFolderNode* folder);
  void VisitFile(ILayoutNode* file, ULONG key);
  bool Stopped() const { return m_writer.State() != kWriterRunning; }
  // Where key stands against the resume point at the current depth.
  enum class Place { Before, OnTheWay, At, After };
  Place Locate(ULONG key) const;
  void ListFile(ILayoutNode* file);

  CRTProject& m_writer;
  WriteContext& m_context;
  CLayoutProgress* m_progress;  // not owned, may be null
  std::vector<InterfacePtr<IFolderNode>> m_destination;
  std::vector<ULONG> m_path;
  std::vector<std::u16string> m_names;
  bool m_resuming = false;
};

// The walk-order key of a child: files first, by index, then folders.
constexpr ULONG kFolderKeyBit = 0x80000000u;

#pragma once
// The special files of a disc (the private folder, the restore tool, the layout file) are added
// to a disc's tree by the layout while a writer may already be running on that disc. The
// writer context names that writer and its run; a folder or file added with a context goes to
// the writer at once, so that it is created on the target. ISpecialFileWriter is the seam
// between the layout and whatever stands in front of the writer (the feature container);
// CContextSpecialFileWriter hands both straight to the context's writer.
//
// Threads: the layout's worker, which also runs the writer.
#include "writers/DiscWriter.h"

// The writer context: a running writer and the run it is in (both not owned).
struct SpecialFileContext {
  CRTProject* writer = nullptr;
  WriteContext* run = nullptr;
};

class ISpecialFileWriter {
 public:
  virtual ~ISpecialFileWriter() = default;
  // BO_OK, or BO_E_WRITEFAILED when the target refused the folder or the file.
  virtual HRESULT CreateTargetFolder(ILayoutNode* folder, SpecialFileContext* context) = 0;
  virtual HRESULT WriteSpecialFile(ILayoutNode* file, SpecialFileContext* context) = 0;
};

// The writer's own steps: CRTProject::CreateTargetFolder and WriteSpecialFileToDisc. A context
// without a writer asks nothing (BO_OK).
class CContextSpecialFileWriter : public ISpecialFileWriter {
 public:
  HRESULT CreateTargetFolder(ILayoutNode* folder, SpecialFileContext* context) override;
  HRESULT WriteSpecialFile(ILayoutNode* file, SpecialFileContext* context) override;
};

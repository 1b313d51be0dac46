#pragma once
// What the disc and hard-disk writers ask of the layout that owns them (the data layout, and
// the backup layout that derives from it): its feature word, its sinks for the engine writer,
// the layout text whose disc ranges the writers fill in, and the special files of each disc.
#include <string>

#include "engine/EngineLayoutTree.h"
#include "platform/FileApi.h"
#include "writers/WriteContext.h"

class CCryptographor;
class CRTProject;
struct WriteContext;

class IWriterOwner {
 public:
  virtual ~IWriterOwner() = default;
  virtual ULONG FeatureFlags() const = 0;
  virtual void SetFeatureBits(ULONG bits) = 0;
  // Registers (and takes back) the layout's notification and query sinks on the engine writer.
  virtual HRESULT AdviseSinks(IBoUnknown* target) = 0;
  virtual HRESULT UnadviseSinks(IBoUnknown* target) = 0;
  // The UTF-16 layout text of the session (null when the layout has none); the writers patch
  // it in place.
  virtual std::u16string* LayoutText() { return nullptr; }
  // The backup's name: the hard-disk writer's folder under "Backup Hard Drive Path".
  virtual std::u16string BackupName() { return {}; }
  // Adds the disc's special files to the writer's tree; each comes back through
  // WriteSpecialFileToDisc. False when they cannot be added.
  virtual bool SaveLayoutFile(IFileSystemObject*, ULONG /*discIndex*/, CRTProject&, WriteContext&) { return true; }
  // A backup's project files, added to the writer's tree the same way.
  virtual HRESULT AddBackupFilesToLayout(IFileSystemObject*, ULONG /*discIndex*/, CRTProject&, WriteContext&) {
    return 0;
  }
  // Blocks each disc keeps for its special files beyond the layout text (the restore tool,
  // the private folder, the layout file's own sections): measured by an owner that knows
  // them, else kSpecialFilesReserve.
  virtual ULONG SpecialFilesReserve() { return kSpecialFilesReserve; }
  // The cryptographor of enciphered streams (null when the layout enciphers nothing), and the
  // threads that compress ahead of the writer (0: the core count).
  virtual CCryptographor* StreamCryptographor() { return nullptr; }
  virtual ULONG StreamThreads() const { return 0; }
};

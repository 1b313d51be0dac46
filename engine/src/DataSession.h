#pragma once
// DataSession: one session of an engine data project laid out and written by the engine.
//
// Prepare takes a snapshot of the layout tree (names, sizes, times, hidden flags, each file's
// source: its "Long Path Name", its "Data Stream Pointer", or, for an imported file, its
// extent on the disc), refuses what the medium or its readers cannot hold, lays out the
// ISO 9660 + Joliet file system at the start of the medium's free space and puts every new
// file after it. Write then streams the new files' data to their extents, writes the file
// system and commits the session; earlier sessions' files are referenced where they are.
//
// Threads: Prepare on the caller's thread; Write on the project's operation thread. The plan
// is not changed after Prepare, so neither needs a lock.
#include <memory>
#include <string>
#include <vector>

#include "IsoVolume.h"
#include "engine/EngineDevices.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineProgress.h"
#include "runtime/InterfacePtr.h"

class CFileSystemObject;
class CLayoutNode;

// A file of the snapshot whose data this session writes.
struct SessionFile {
  iso::Node* node = nullptr;          // in the plan's tree
  std::u16string source;              // "Long Path Name"
  InterfacePtr<IDataStream> stream;   // "Data Stream Pointer", when the node has one
  uint64_t offset = 0;                // a fragment's first byte in its source (a stream covers its range)
  InterfacePtr<ILayoutNode> layoutNode;  // keeps the node (and its stream) alive
};

// How a tree is taken: a project's files are read from their sources unless imported; the
// engine writer's files all lie at the extents the tree carries.
enum class SnapshotMode { Sources, Extents };

// The layout tree as the ISO writer sees it; the files to be written in *files (Sources mode).
// A refusal is a named code: ENGINE_E_FILE_TOO_LARGE (a file of 4 GiB or more), ENGINE_E_TOO_MANY_FOLDERS (more than
// 65,535 folders), ENGINE_E_NAME_TOO_LONG (a name longer than 103 units), ENGINE_E_NAME_NOT_UCS2 (a name beyond
// U+FFFF), ENGINE_E_TOO_DEEP (deeper than 8 levels without the deep-directory setting), ENGINE_E_NO_EXTENT
// (a listed file without an extent); *where names the node.
HRESULT SnapshotTree(CFileSystemObject* fileSystem, SnapshotMode mode, iso::Node* root,
                     std::vector<SessionFile>* files, std::u16string* where);

// The named code of a refusal of the ISO writer (0 for none).
HRESULT IsoRefusalCode(iso::Refusal refusal);

// Root entries a disc writer may add beyond the tree (layout file, restore tool, launcher...).
constexpr uint32_t kSpecialFileEntries = 16;
// An upper bound of the blocks the file system of the tree under root takes (system area and
// descriptors included), with room for spareEntries more entries in the root.
ULONG EstimateFileSystemBlocks(CLayoutNode* root, int isoLevel, uint32_t spareEntries);

// The letter of the project's first target device; 0 when it has none.
char16_t TargetLetter(IAttributeContainer* project);
// The target's medium as the engine's device reports it (fault injection applied): its free
// space begins at *start and the medium holds *capacity blocks. Codes of the device, or
// ENGINE_E_MEDIUM_NOT_WRITABLE for a medium that cannot be written once the project's query
// clients were asked for a writable one (WritableMedium.h; progress for a cancel request).
HRESULT ReadTargetMedium(IAttributeContainer* project, IProgress* progress, char16_t* letter, DWORD* start,
                         DWORD* capacity);

class DataSession {
 public:
  // The plan for the project's tree onto its first target device.
  // A medium the recorder cannot write is asked for through the project's query clients;
  // progress (may be null) is the prepare's, for a cancel request.
  static HRESULT Prepare(CFileSystemObject* fileSystem, IAttributeContainer* project, IProgress* progress,
                         std::shared_ptr<DataSession>* out, std::u16string* where);
  // Writes and commits the session, reporting on progress; BO_E_CANCELLED when cancelled on it.
  HRESULT Write(IProgress* progress);

  DWORD Start() const { return m_volume.start; }
  DWORD End() const { return m_end; }
  DWORD NewBlocks() const { return m_newBlocks; }

 private:
  char16_t m_letter = 0;
  iso::Node m_root;
  iso::Volume m_volume;
  DWORD m_fsBlocks = 0;
  DWORD m_end = 0;
  DWORD m_newBlocks = 0;
  bool m_close = false;
  std::vector<SessionFile> m_files;
};

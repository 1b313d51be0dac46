#pragma once
// CRTProject: the disc writer. It streams every file of a prepared layout itself into an engine
// writer (CLSID_EngineWriter): a reserved file-system track and a data track, each file's bytes
// block by block through the file stream, each written file listed in the writer's tree at its
// extent, and finally the file system built over the blocks written. When the disc fills in
// the middle of the layout it remembers where it stopped (the walk position and the byte
// offset in the file that was cut) and the next run continues there on the next disc; a retry
// runs the same disc again from its saved starting point.
//
// The file stream is the seam both writers share: StartFile, PutBytes and EndFile over the
// engine buffer, FlushBuffer handing full buffers to the engine (or, for the hard-disk writer,
// to WriteBlock). Write flags 0 stream the raw bytes without a head; compression and
// encipherment fill in PrepareFileHeader and the stream's transform later.
//
// Threads: the layout's worker runs Execute; the engine calls the layout's sinks from its own
// threads meanwhile. The object is used by one thread at a time.
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "backup/FileDataStream.h"

#include "framework/LayoutProgress.h"
#include "writers/WriteContext.h"
#include "writers/WriterOwner.h"

class CWriterWalk;

class CRTProject {
 public:
  // project: the first per-disc project (held). owner: not owned, outlives the writer.
  CRTProject(IProjectEngine* project, ULONG featureFlags, IWriterOwner* owner);
  virtual ~CRTProject() = default;
  CRTProject(const CRTProject&) = delete;
  CRTProject& operator=(const CRTProject&) = delete;

  // One disc: 12 once done or cancelled; a nonzero result leaves state 6 unless an earlier
  // failure was recorded. The 100th disc is refused (8): disc numbers have two digits.
  virtual HRESULT Execute(CLayoutProgress& progress, bool retry);
  virtual HRESULT WriteToTarget(CLayoutProgress& progress, bool retry);
  // One file of the walk; false when the file could not be written (the state says why).
  virtual bool WriteFileToDisc(ILayoutNode* file, WriteContext& context);
  // A special file (layout file, restore tool) added to the writer's tree by the owner.
  virtual bool WriteSpecialFileToDisc(ILayoutNode* file, WriteContext& context);
  // The hard-disk writer writes the buffer to target; the disc writer's blocks go to the engine.
  virtual HRESULT WriteBlock(WriteContext& context, plat::FileHandle* target, ULONGLONG* written);
  virtual bool CreateTargetFolder(ILayoutNode*) { return true; }

  bool CanExecute() const { return m_state != kWriterDone && m_state != kWriterCancelled; }
  WriterState State() const { return m_state; }
  // From 1, 2 and 3 any state is taken; from 4 to 7 only with force.
  void SetState(WriterState state, bool force = false);
  ULONG DiscIndex() const { return m_discIndex; }
  const std::optional<SpanFileRecord>& SplitRecord() const { return m_created; }
  const std::optional<SpanFileRecord>& CarriedRecord() const { return m_carried; }

  // --- the file stream ---
  // The file's head (none for write flags 0); false refuses the file.
  virtual bool PrepareFileHeader(WriteContext& context);
  void StartFile(WriteContext& context);
  // Appends bytes to the buffer, flushing full buffers; false when a flush failed.
  bool PutBytes(WriteContext& context, const BYTE* data, size_t size, plat::FileHandle* target);
  // Pads the disc file to its last block; false when a flush failed.
  virtual bool EndFile(WriteContext& context, plat::FileHandle* target);
  // Hands the buffer's whole blocks (all bytes with final) to the engine or to WriteBlock.
  bool FlushBuffer(WriteContext& context, plat::FileHandle* target, bool final);

  // --- the layout text: each file record's "#00-00," disc range ---
  void SeekFolderInText(ILayoutNode* folder, bool entering);
  // Puts the cursor on the file's record; null restores the cursor saved by the last call.
  void SeekFileInText(ILayoutNode* file);
  void PatchDiscNumber(ULONG number);
  size_t TextCursor() const { return m_cursor; }

 protected:
  friend class CWriterWalk;
  // Reads the file's source into the stream from offset; the bytes read into *read. Stops at
  // a full disc when mayCut (state 2).
  bool CopyFileData(ILayoutNode* file, WriteContext& context, ULONGLONG offset, bool mayCut, ULONGLONG* read,
                    plat::FileHandle* target);
  // The same for write flags other than 0: through the compressing, enciphering file stream.
  bool CopyFileStream(const std::u16string& path, WriteContext& context, ULONGLONG offset, bool mayCut,
                      ULONGLONG* read, plat::FileHandle* target);
  bool OpenEngineWriter(WriteContext& context, bool retry);
  void TransferStreamedFiles(WriteContext& context, CLayoutProgress& progress);
  HRESULT UpdateFileSystem(WriteContext& context);
  // Polls status while it answers 13; 7 once cancel is requested on progress, ENGINE_E_TIMEOUT
  // after the time-out (the injectable clock's milliseconds).
  HRESULT WaitWhileRunning(const std::function<HRESULT(ULONG)>& status, IProgress* progress, ULONG waitMs);
  // True once cancel is requested on progress; the engine's operation is aborted then too.
  bool CancelRequested(IProgress* progress);
  // Adds from's error entries (code and path) to to.
  static void CopyErrorEntries(IProgress* from, IProgress* to);
  // Blocks handed to the engine: the write operation's "Processed Length in Blocks" over all
  // discs, against the layout's size as its length.
  void ReportWritten(WriteContext& context, ULONG blocks);
  void UpdateSpanRecord(ILayoutNode* file, ULONGLONG bytes, bool resumed);

  CWriterWalk* m_walk = nullptr;  // the walk of the run under way; not owned
  InterfacePtr<IProjectEngine> m_project;
  IWriterOwner* m_owner;  // not owned
  WriterState m_state = kWriterRunning;
  ULONG m_fileSystemOverhead = 0;
  ULONG m_writeFlags = 0;
  ULONG m_discIndex = 0;
  ULONG m_projectBlocks = 0;  // the layout's file blocks, the progress length
  ULONG m_blocksWritten = 0;  // blocks handed to the engine on every disc so far
  IProgress* m_engineProgress = nullptr;  // the engine's operation of the disc under way; not owned
  bool m_fileWritten = false;
  bool m_nothingFits = false;  // a blank disc took no block of the files: more discs would not either
  bool m_everStarted = false;
  ResumePoint m_resume;  // where the next disc starts (empty path: at the beginning)
  std::optional<SpanFileRecord> m_carried;
  std::optional<SpanFileRecord> m_created;
  // This disc's starting point, for a retry.
  struct Saved {
    ResumePoint resume;
    std::optional<SpanFileRecord> carried;
    std::optional<SpanFileRecord> created;
    std::u16string text;
    size_t cursor = 0;
    ULONG blocksWritten = 0;
  };
  std::optional<Saved> m_saved;
  // Layout-text cursors (offsets into the owner's text).
  size_t m_cursor = 0;
  size_t m_savedCursor = 0;
  size_t m_blockStart = 0;
  size_t m_blockEnd = 0;
  std::u16string m_folderPath;  // "\\" and the long names of the folders entered
  // Made at the first compressed or enciphered file, kept for the writer's life.
  std::unique_ptr<CCryptographorStreamCipher> m_streamCipher;
  std::unique_ptr<CFileDataStream> m_stream;
};

// The name a special file is enciphered under, or nothing when it is written plain: with
// encipherment, "Encrypt.id" under its own name, or with disguised names "LAYOUT.kfl" as
// "LAYOUT.$cr" (a backup's master file too) and, for a backup, a "LAYOUT_<n>.inf" as
// "LAYOUT_<n>.$cr". A file already named
// ".$cr" (an earlier session's enciphered layout file) is copied as it is, never enciphered
// twice.
std::optional<std::u16string> SpecialFileCipherName(const std::u16string& name, ULONG featureFlags);

// Time-out of the writer's waits on the engine.
constexpr ULONG kWriterWaitTimeoutMs = 600000;

#pragma once
// CProjectFileWriter writes the project files: the data project file (mode 1), the audio
// project file (mode 2), the backup master file "LAYOUT.kfl" (mode 3), the session layout
// files "LAYOUT_%d.inf" (mode 4) and the per-disc layout file "LAYOUT.kfl" of a written disc
// (mode 0). An unknown mode is refused.
//
// An audio project file holds its layout record as the ":AUDIO" block inside
// [ApplicationSettings] (after the ":Forgel" block when the settings record has one), since the
// reader stops at a section it does not know; a project with a data part (an engine file
// system: kinds 3 and 4) gets [ProjectSettings], [BootInfo] and [DiscLayout] of that part
// too, as a data project file has them.
//
// A file is never written in place: the text streams into a temporary file in the target's
// folder, every write is checked, and only a whole file is flushed and renamed over the
// target (the folder is flushed after). On any failure the result is false and the target
// keeps its old bytes. The two in-place edits (one setting, the [ApplicationSettings]
// section) work the same way.
//
// The format has no escapes, so a value the reader would read back differently (a line
// break, a delimiter of its field, a text longer than its field) makes the save fail;
// LastError() then names the node or key and the character.
//
// A writer is used by one thread at a time, for one file or one edit; it is the caller's
// thread that writes (the project's worker for saves and burns).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/FileApi.h"
#include "projectfile/ProjectFileSource.h"

namespace inf {
class TextStream;
}

enum ProjectFileWriteMode : ULONG {
  kWritePerDiscFile = 0,
  kWriteDataProject = 1,
  kWriteAudioProject = 2,
  kWriteBackupMaster = 3,
  kWriteSessionLayout = 4,
};

// Where a written file goes: Begin at the target, the whole text through Write, Flush to the
// device, then Commit puts it in the target's place. Abandon (or destruction before Commit)
// leaves the target as it was. Tests put faults between the steps.
class IProjectFileOutput {
 public:
  virtual ~IProjectFileOutput() = default;
  virtual DWORD Begin(std::u16string_view windowsPath) = 0;
  virtual DWORD Write(const void* data, size_t size) = 0;
  virtual DWORD Flush() = 0;
  virtual DWORD Commit() = 0;
  virtual void Abandon() = 0;
};
using ProjectFileOutputFactory = std::function<std::unique_ptr<IProjectFileOutput>()>;
// The platform's whole-file replacement: a temporary file in the target's folder, renamed.
std::unique_ptr<IProjectFileOutput> MakeProjectFileReplacement();

// The volume-label list and the path table of a ":LAYOUT" block, with their lookups by hash.
class LayoutTables {
 public:
  // The 1-based number of label, appended when new; 0 for an empty label.
  ULONG LabelNumber(std::u16string_view label);
  // The 1-based index of a path-table text, appended when new.
  ULONG PathIndex(std::u16string_view text);
  const std::vector<std::u16string>& Labels() const { return m_labels; }
  const std::vector<std::u16string>& Paths() const { return m_paths; }
  void Clear();
  // The path index of the last source entered (its label and folder), so that the files of
  // one folder, which follow one another, are not looked up again: true with *index when
  // label and folder are that source's.
  bool SameSource(std::u16string_view label, std::u16string_view folder, ULONG* index) const {
    if (!m_lastIndex || label != m_lastLabel || folder != m_lastFolder) return false;
    *index = m_lastIndex;
    return true;
  }
  void RememberSource(std::u16string_view label, std::u16string_view folder, ULONG index) {
    m_lastLabel.assign(label);
    m_lastFolder.assign(folder);
    m_lastIndex = index;
  }

 private:
  // Looked up by a view of the text, without a copy.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
  };
  using Index = std::unordered_map<std::u16string, ULONG, Hash, std::equal_to<>>;
  static ULONG Find(std::vector<std::u16string>& list, Index& index, std::u16string_view text);
  std::vector<std::u16string> m_labels;
  std::vector<std::u16string> m_paths;
  Index m_labelIndex;
  Index m_pathIndex;
  std::u16string m_lastLabel;
  std::u16string m_lastFolder;
  ULONG m_lastIndex = 0;  // 0: none remembered
};

// The features a tree record takes from its project.
struct TreeEntryFeatures {
  ULONG flags = 0;            // the feature word: encryption and compression letters
  bool writeFeature = false;  // files not imported lie on no disc ("#00-00,")
};

class CProjectFileWriter {
 public:
  // owner: the write state of the disc being written (non-owning), null for every user but
  // the disc writers.
  explicit CProjectFileWriter(const ProjectFileOwner* owner = nullptr);
  ~CProjectFileWriter();
  CProjectFileWriter(const CProjectFileWriter&) = delete;
  CProjectFileWriter& operator=(const CProjectFileWriter&) = delete;

  // Writes the file of the mode at path (Windows form). discNumber (from 1) is used by
  // mode 0; skipTree by mode 4 (the first-level folders only).
  bool WriteProjectFile(ULONG mode, IProjectFileSource* source, std::u16string_view path, ULONG discNumber,
                        BYTE skipTree);
  // The writer keeps no work memory between calls; kept for its callers.
  void FreeBuffers();

  // Public record formatters, used by the feature run to build a per-disc tree text and by
  // the disc writer, which patches the "#00-00," span of a record in place.
  //
  // Appends one ":TREE" file record of node (with CR LF) to text and enters its volume label
  // and source folder into tables. span (or null) gives the discs of a split file, else the
  // record lies on discNumber; nameOverride (or null) is its name on the disc; features (or
  // null) give the encryption and compression letters and the no-disc rule. False, with
  // text unchanged and *error naming the node, when a value cannot be stored.
  // known (or null): the node's entry of its folder's enumeration, whose values are taken
  // instead of asking the node (and, when it has no other attributes, their absence).
  static bool WriteTreeFileEntry(std::u16string& text, LayoutTables& tables, IAttributeContainer* node,
                                 const SpanFileRecord* span, ULONG discNumber, const char16_t* nameOverride,
                                 const TreeEntryFeatures* features, std::u16string* error = nullptr,
                                 const LayoutChildEntry* known = nullptr);
  // Appends the folder line of folder: with prefix (or null) the first path is the prefix
  // and the second its "Long Layout Path Name"; without, "Long Layout Path Name" and "Short
  // Layout Path Name". False, text unchanged, when a path cannot be stored.
  static bool WriteFolderMapping(std::u16string& text, IAttributeContainer* folder, const char16_t* prefix,
                                 std::u16string* error = nullptr);

  // Rewrites the [ApplicationSettings] section of the file at path (appended when absent).
  bool ReplaceApplicationSettings(IProjectFileSource* source, std::u16string_view path);
  // Rewrites the first line of section that begins with key as "key=value"; a key that the
  // section lacks leaves the file as it was (true).
  bool WriteProjectFileValue(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                             std::u16string_view path);

  // What made the last call fail; empty after a success.
  const std::u16string& LastError() const { return m_error; }
  // Where files are written (the platform's replacement by default).
  void SetOutputFactory(ProjectFileOutputFactory factory) { m_outputFactory = std::move(factory); }

 private:
  bool Fail(std::u16string text);
  bool WriteModeSections(ULONG mode, IProjectFileSource* source, std::u16string_view path, ULONG discNumber,
                         BYTE skipTree, inf::TextStream& out);
  bool WriteProjectSettings(IProjectFileSource* source, IFileSystemObject* fileSystem, inf::TextStream& out);
  // audioBlock (or null): the ":AUDIO" block's text, written inside the section whatever the
  // settings record holds.
  bool WriteApplicationSettings(IProjectFileSource* source, inf::TextStream& out,
                                const std::u16string* audioBlock = nullptr);
  bool AudioBlockText(IProjectFileSource* source, std::u16string* text);
  bool WriteCatalogInfo(IProjectFileSource* source, std::u16string_view path, inf::TextStream& out);
  bool WriteBootInfo(IFileSystemObject* fileSystem, inf::TextStream& out);
  bool WriteCryptInfo(IProjectFileSource* source, inf::TextStream& out);
  bool WriteCompressionInfo(IProjectFileSource* source, inf::TextStream& out);
  bool WriteBackupInfo(IProjectFileSource* source, inf::TextStream& out);
  bool WriteHistory(IProjectFileSource* source, inf::TextStream& out);
  bool WriteOverSpanInfo(IProjectFileSource* source, ULONG discNumber, inf::TextStream& out);
  bool WriteSplitSections(IProjectFileSource* source, ULONG discNumber, inf::TextStream& out);
  bool WriteSplitSection(ULONG number, const SpanFileRecord& record, ULONGLONG size, ULONGLONG chunk, ULONG part,
                         ULONG lastDisc, std::u16string_view next, std::u16string_view first, inf::TextStream& out);
  bool WriteTree(IProjectFileSource* source, IFileSystemObject* fileSystem, bool withFirstLevel, bool skipTree,
                 std::u16string_view path, inf::TextStream& out);
  bool WriteDiscLayout(const std::vector<FirstLevelDirEntry>* firstLevel, const LayoutTables& tables,
                       inf::TextStream& out);
  // The record tree in the ":Forgel"/":AUDIO" line forms; values must pass the reader of the
  // block (forbidden characters, field width, 0 for none).
  bool RecordTreeText(const KflContainer& root, std::u16string_view forbidden, size_t width, std::u16string* text);
  bool CopyWithEdit(std::u16string_view path,
                    const std::function<bool(const std::u16string& line, inf::TextStream& out, bool* edited)>& onLine,
                    const std::function<bool(inf::TextStream& out)>& atEnd);
  bool Setting(inf::TextStream& out, std::u16string_view key, std::u16string_view value, size_t width);

  const ProjectFileOwner* m_owner;  // non-owning
  bool m_catalog = false;
  std::u16string m_error;
  ProjectFileOutputFactory m_outputFactory;
};

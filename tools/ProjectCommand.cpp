// "tallowmere project show FILE": reads any project file and prints what the reader finds:
// its dumps as they stand, then every value the dumps leave out ("label: value", numbers in
// decimal), then the tree one folder group at a time.
// "project save" writes a data project of host folders' contents, or an audio project of
// tracks; "project load" loads a project file into the library's layout of its kind and tells
// what it holds; "project convert" loads a data project file of either form, or an audio
// project file, and saves it as text (all through the library's data and audio layouts, their
// load and save), or converts a backup of the older form.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "HostTree.h"
#include "ProjectFiles.h"
#include "audio/AudioLayoutInterface.h"
#include "audio/AudioUnits.h"
#include "engine/EngineProject.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ManagerInterface.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

// Declared ahead because the command table below takes its address, while the body needs that
// table for its help text and usage errors.
int RunProject(const std::vector<std::string>& args);

const Command kProjectCommand{"project", "Project files: show, save, load and convert",
                              "usage: tallowmere project show FILE\n"
                              "       tallowmere project save OUT --from DIR... [--label TEXT] [--filter TEXT [--filter-mode drop|keep]]\n"
                              "       tallowmere project save OUT --audio [--kind 2|3|4] [--languages ID,...] [--language ID]\n"
                              "                              [--disc-title T] [--disc-performer P] [--normalize] TRACK [options]...\n"
                              "       tallowmere project load FILE\n"
                              "       tallowmere project convert IN OUT\n"
                              "       tallowmere project convert --backup NAME --from SRC_BASE --to DST_BASE\n"
                              "\n"
                              "  show FILE   print the settings, history and tree of a project file\n"
                              "  save        write a data project file OUT of the contents of each DIR, at the\n"
                              "              disc's root; --label sets the volume label; --filter TEXT is the\n"
                              "              project's file filter, patterns separated by \",\" or \";\" (*.tmp;*.bak),\n"
                              "              with exclude-hidden and exclude-system for those files: the files\n"
                              "              it leaves out are not added, and it is kept in the file. With\n"
                              "              --filter-mode drop (the default) it leaves out the files that\n"
                              "              match a pattern, with keep it keeps only those.\n"
                              "              With --audio: an audio project of the tracks, with the track grammar\n"
                              "              and disc options of 'tallowmere audio burn' (see 'tallowmere audio --help')\n"
                              "  load        load FILE (a data or an audio project) into the library's layout of\n"
                              "              its kind and print what it holds: files and folders, or each track\n"
                              "              with its length, sources, effects and titles\n"
                              "  convert     load the project file IN (a data project, text or the legacy binary\n"
                              "              form, or an audio project) and save it as a text project file OUT.\n"
                              "              With --backup: convert the backup NAME of the older form\n"
                              "              in SRC_BASE into DST_BASE; prints converted, target exists or failed;\n"
                              "              NAME must be a plain folder name\n"
                              "  An existing OUT is replaced only by a whole new file.",
                              &RunProject};
// Must stay below kProjectCommand: objects of one source file are initialized from top to bottom,
// and this one is built from the table.
const CommandRegistrar kProject{kProjectCommand};

// The three overloads are picked by the value's type. Callers widen integers with uint64_t{...} or
// int64_t{...}: a plain 32-bit argument would fit both number overloads equally and not compile,
// and the braces also refuse a narrowing conversion.
void Print(const std::string& label, const std::u16string& value) {
  std::printf("%s: %s\n", label.c_str(), plat::Utf16ToUtf8(value).c_str());
}
void Print(const std::string& label, uint64_t value) {
  // The cast matches %llu on platforms where uint64_t is unsigned long.
  std::printf("%s: %llu\n", label.c_str(), static_cast<unsigned long long>(value));
}
void Print(const std::string& label, int64_t value) {
  std::printf("%s: %lld\n", label.c_str(), static_cast<long long>(value));
}

// Builds the label of one field of a numbered record: Indexed("history", 2, "time") gives "history
// [2] time".
std::string Indexed(const char* record, size_t i, const char* field) {
  return std::string(record) + " [" + std::to_string(i) + "] " + field;
}

// Values are printed whatever they hold, so a zero or an empty filter text still gets its line.
void PrintProjectSettings(const InfProjectSettings& s) {
  Print("bPreValidate", uint64_t{s.bPreValidate});
  Print("nFilterType", uint64_t{s.nFilterType});
  Print("cFilterString", s.cFilterString);
}

// Complements DumpBackupInfo, which Show runs first. The reader tells how many history and
// first-level entries its dump covered; the fields the dump prints are repeated here just for the
// entries beyond that count.
void PrintBackupInfo(const CInfReader& reader, const InfBackupInfo& b) {
  Print("cProjectName", b.cProjectName);
  Print("cProjectId", b.cProjectId);
  Print("nContentType", uint64_t{b.nContentType});
  Print("bNoSplitOverspan", uint64_t{b.bNoSplitOverspan});
  Print("cDefaultTargetDevice", b.cDefaultTargetDevice);
  Print("bScheduled", uint64_t{b.bScheduled});
  for (size_t i = 0; i < b.history.size(); ++i) {
    const InfHistoryEntry& h = b.history[i];
    // With five entries of which the dump covered three, entries 0 to 2 get the six lines below
    // this block, and entries 3 and 4 get these four as well, ten in total.
    if (i >= reader.DumpedHistoryCount()) {
      Print(Indexed("history", i, "cInfPath"), h.cInfPath);
      Print(Indexed("history", i, "cBaseVolumelabel"), h.cBaseVolumelabel);
      Print(Indexed("history", i, "cDescription"), h.cDescription);
      Print(Indexed("history", i, "nBackupType"), uint64_t{h.nBackupType});
    }
    Print(Indexed("history", i, "time"), int64_t{h.time});
    Print(Indexed("history", i, "size"), uint64_t{h.size});
    Print(Indexed("history", i, "disc count"), uint64_t{h.discCount});
    Print(Indexed("history", i, "hard-drive flag"), uint64_t{h.bHardDrive});
    Print(Indexed("history", i, "short-names flag"), uint64_t{h.bShortNames});
    Print(Indexed("history", i, "hard-drive path"), h.cHardDrivePath);
  }
  for (size_t i = 0; i < b.firstLevel.size(); ++i) {
    const FirstLevelDirEntry& f = b.firstLevel[i];
    // Same rule as for the history: the three fields are printed from the first entry the dump did
    // not reach, while the exclusions are printed for each entry.
    if (i >= reader.DumpedFirstLevelCount()) {
      Print(Indexed("firstleveldir", i, "cDiskPath"), f.cDiskPath);
      Print(Indexed("firstleveldir", i, "nHistoryIdx"), uint64_t{f.nHistoryIdx});
      Print(Indexed("firstleveldir", i, "cCDName"), f.cCDName);
    }
    for (size_t j = 0; j < f.exclusions.size(); ++j) {
      // The label carries both indexes, as in "firstleveldir [0] exclusion [1]".
      Print(Indexed("firstleveldir", i, "exclusion") + " [" + std::to_string(j) + "]", f.exclusions[j]);
    }
  }
}

// Optional fields get a line just when they are present, so a missing line means the file has no
// such field, and a label with nothing after it means the field is there but empty.
void PrintGroup(size_t g, const InfFolderGroup& group) {
  const std::string prefix = "group [" + std::to_string(g) + "] ";
  if (group.firstPath) Print(prefix + "first path", *group.firstPath);
  if (group.secondPath) Print(prefix + "second path", *group.secondPath);
  Print(prefix + "file count", uint64_t{group.fileCount});
  Print(prefix + "folder number", uint64_t{group.folderNumber});
  for (size_t f = 0; f < group.files.size(); ++f) {
    const InfTreeEntry& e = group.files[f];
    // Each label repeats the group and the file, as in "group [0] file [2] name", so a single line
    // can be searched for and understood by itself.
    const std::string p = prefix + "file [" + std::to_string(f) + "] ";
    Print(p + "name", e.name);
    Print(p + "source name", e.sourceName);
    Print(p + "source folder", e.sourceFolder);
    if (e.sourceVolume) Print(p + "source volume", *e.sourceVolume);
    if (e.longName) Print(p + "long name", *e.longName);
    Print(p + "first disc", uint64_t{e.firstDisc});
    Print(p + "last disc", uint64_t{e.lastDisc});
    Print(p + "time", uint64_t{e.time});
    Print(p + "size", uint64_t{e.size});
    Print(p + "flag text", e.flagText);
    Print(p + "encrypted", uint64_t{e.encrypted});
    Print(p + "compressed", uint64_t{e.compressed});
    Print(p + "cached", uint64_t{e.cached});
    if (e.shortName) Print(p + "short name", *e.shortName);
    Print(p + "fixed address", uint64_t{e.fixedAddress});
    // Present for a file that carries split data; its five values are printed together or not at
    // all.
    if (e.split) {
      Print(p + "split chunk size", uint64_t{e.split->ullChunkSize});
      Print(p + "split size", uint64_t{e.split->ullSize});
      Print(p + "split part", uint64_t{e.split->nPart});
      Print(p + "split next volume", e.split->cNextVolume);
      Print(p + "split first volume", e.split->cFirstVolume);
    }
  }
}

// True when the reader met any section of a project file; any other text file reads as
// none at all.
bool HoldsAProjectSection(const CInfReader& reader) {
  // The first seven accessors give null for a section that was not met. The remaining three give
  // containers or records, so emptiness stands for absence there; each of the two split-file
  // records counts as met once it has a disc path.
  return reader.ProjectSettings() || reader.CryptInfo() || reader.CompressionInfo() || reader.BackupInfo() ||
         reader.OverSpanInfo() || reader.BootInfo() || reader.CatalogInfo() || !reader.ApplicationSettings().empty() ||
         !reader.PathTable().empty() || !reader.SplitFile(0).cCDPath.empty() || !reader.SplitFile(1).cCDPath.empty();
}

// Show calls these two before their definitions further down.
ULONG AudioKindOf(const std::u16string& path);
void PrintAudioEntries(const std::u16string& path);

// Output comes in a fixed order: dumps, remaining settings, audio entries, tree. The reader stays
// positioned at the start of the tree while the other parts are printed, and the groups are then
// pulled from it one by one, so the whole tree is never held here.
int Show(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  // The error of making the path absolute is tested first, because the second call reuses ec and
  // would overwrite it.
  if (ec || !std::filesystem::is_regular_file(absolute, ec)) return ReportFailure("cannot open " + file, BO_E_WRITEFAILED);
  const std::u16string path = plat::ToWindowsPath(absolute.string());

  CInfReader reader;
  if (!reader.ReadNonLayoutSections(path)) return ReportFailure("cannot read " + file, BO_E_WRITEFAILED);
  // False is no failure here: a project file may hold settings or audio without a tree. The result
  // decides later whether the groups are read and the reader is stopped.
  const bool tree = reader.ReadLayoutSectionStart(path, false);
  // AudioKindOf opens a reader of its own, so the position of this one in the tree is not
  // disturbed.
  const bool audio = AudioKindOf(path) != 0;
  // The file is refused only if all three tests fail. A file with a tree but no known settings
  // section is still shown, and so is a pure audio project.
  if (!tree && !audio && !HoldsAProjectSection(reader)) {
    return ReportFailure(file + " is not a project file (it has no project section)", BO_E_NOTFOUND);
  }

  reader.DumpPathTable();
  reader.DumpSplitFileInfo();
  reader.DumpProjectSettings();
  reader.DumpCryptInfo();
  reader.DumpCompressionInfo();
  reader.DumpBackupInfo();
  reader.DumpOverSpanInfo();
  reader.DumpBootInfo();
  reader.DumpCatalogInfo();
  reader.DumpApplicationSettings();

  // The pointers are null when the file lacks the section, and then nothing is printed for it.
  if (const InfProjectSettings* s = reader.ProjectSettings()) PrintProjectSettings(*s);
  if (const InfBackupInfo* b = reader.BackupInfo()) PrintBackupInfo(reader, *b);
  if (audio) PrintAudioEntries(path);
  if (tree) {
    std::unique_ptr<InfFolderGroup> group;
    // GetNextData puts the next group into the pointer and returns false at the end. Since g
    // advances with each group, the numbers in the labels follow the order in the file.
    for (size_t g = 0; reader.GetNextData(group); ++g) PrintGroup(g, *group);
    // Paired with the successful ReadLayoutSectionStart above, hence inside the branch.
    reader.ReadNonLayoutSectionStop();
  }
  std::fflush(stdout);
  return 0;
}

// A data project of the library (CLSID_DataLayout): its tree, loaded and saved through the
// layout's own load and save.
class ClientProject {
 public:
  // Call this first and use the rest only after BO_OK: it follows the chain from the layout to its
  // engine object, from there to the file system, and then to the root folder. A failure part way
  // leaves the later pointers empty, and Layout, FileSystem and Root return them unchecked.
  HRESULT Open() {
    HRESULT hr = BoCreate<IDataLayout>(CLSID_DataLayout, m_layout.Put());
    // A success code without an object is turned into BO_E_NOTCREATED, so callers need to test
    // just the result.
    if (hr != BO_OK || !m_layout) return hr ? hr : BO_E_NOTCREATED;
    InterfacePtr<IBoUnknown> object;
    if ((hr = m_layout->GetEngineObject(object.Put())) != BO_OK) return hr;
    if ((hr = m_fileSystem.QueryFrom(object)) != BO_OK) return hr;
    return m_fileSystem->GetRootFolder(m_root.Put());
  }
  IDataLayout* Layout() { return m_layout.Get(); }
  IFolderNode* Root() { return m_root.Get(); }
  IFileSystemObject* FileSystem() { return m_fileSystem.Get(); }

  // The layout's load or save of path, waited for; its result and, on failure, the text of
  // its first error entry.
  HRESULT Load(const std::u16string& path, std::string* why) {
    // Capturing by reference is fine because WaitForProjectFile runs the lambda and waits for the
    // end before it returns; path therefore outlives the work that uses its characters.
    return WaitForProjectFile([&](IProgress** p) { return m_layout->LoadProject(path.c_str(), p); }, why);
  }
  HRESULT Save(const std::u16string& path, std::string* why) {
    return WaitForProjectFile([&](IProgress** p) { return m_layout->SaveProject(path.c_str(), p); }, why);
  }

 private:
  // Members are destroyed in reverse order, so the root and the file system are let go before the
  // layout they were obtained from.
  InterfacePtr<IDataLayout> m_layout;
  InterfacePtr<IFileSystemObject> m_fileSystem;
  InterfacePtr<IFolderNode> m_root;
};

// Returns a process exit code, not an HRESULT: 0 when saved, otherwise what ReportFailure gives.
// RunSave tests it for nonzero and RunConvert passes it on.
int Save(ClientProject& project, const std::string& out) {
  std::string why;
  if (HRESULT hr = project.Save(WindowsPathOfHost(out), &why); hr != BO_OK) {
    return ReportFailure("cannot save " + out + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  return 0;
}

// "drop" (the default) leaves out the files that match a pattern, "keep" keeps only those.
bool ParseFilterMode(const std::string& text, ULONG* mode) {
  // Any other text returns false and leaves *mode as it was.
  if (text == "drop") *mode = kFilterModeDrop;
  else if (text == "keep") *mode = kFilterModeKeep;
  else return false;
  return true;
}

// The audio project kind of a file: 2 for one without a data part, 3 or 4 as its
// [ProjectSettings] says; 0 when the file holds no audio project.
ULONG AudioKindOf(const std::u16string& path) {
  // Zero doubles as "no", so callers write if (ULONG kind = AudioKindOf(path)) and fall through to
  // the data project path.
  CInfReader audio;
  if (!audio.ReadAudioLayoutSectionStart(path)) return 0;
  // The section was opened just to learn that it exists; it is closed again before the project
  // type is read from the same file.
  audio.ReadNonLayoutSectionStop();
  const LONG kind = CInfReader::GetProjectTypeFromFile(path);
  // Any type but 3 and 4, a negative one included, counts as 2: a file with type 3 gives 3, one
  // with type 1 that has an audio section gives 2.
  return kind == 3 || kind == 4 ? static_cast<ULONG>(kind) : 2;
}

// An audio project of the library (CLSID_AudioLayout2, 3 or 4), loaded and saved through the
// layout's own load and save.
class ClientAudioProject {
 public:
  // Must succeed before the other methods are used. Kinds other than 3 and 4 get the layout of
  // kind 2, in line with what AudioKindOf returns.
  HRESULT Open(ULONG kind) {
    const CLSID& clsid = kind == 3 ? CLSID_AudioLayout3 : kind == 4 ? CLSID_AudioLayout4 : CLSID_AudioLayout2;
    HRESULT hr = BoCreate<IAudioLayout>(clsid, m_layout.Put());
    if (hr != BO_OK || !m_layout) return hr ? hr : BO_E_NOTCREATED;
    // The track list is a second interface of the layout itself, so tracks loaded through m_layout
    // are seen through m_list.
    return m_list.QueryFrom(m_layout);
  }
  IAudioLayout* Layout() { return m_layout.Get(); }
  IAudioTrackList* List() { return m_list.Get(); }
  HRESULT Load(const std::u16string& path, std::string* why) {
    return WaitForProjectFile([&](IProgress** p) { return m_layout->LoadProject(path.c_str(), p); }, why);
  }
  HRESULT Save(const std::u16string& path, std::string* why) {
    return WaitForProjectFile([&](IProgress** p) { return m_layout->SaveProject(path.c_str(), p); }, why);
  }

 private:
  InterfacePtr<IAudioLayout> m_layout;
  InterfacePtr<IAudioTrackList> m_list;
};

// Minutes, seconds and remaining blocks by integer division. With 75 blocks to a second, 13590
// blocks are 181 seconds and 15 blocks, printed as "13590 blocks (03:01:15)". Minutes are not
// wrapped into hours, so a long total simply gets more digits.
std::string BlocksText(ULONG blocks) {
  char text[64];
  std::snprintf(text, sizeof text, "%u blocks (%02u:%02u:%02u)", blocks, blocks / kBlocksPerSecond / 60,
                blocks / kBlocksPerSecond % 60, blocks % kBlocksPerSecond);
  return text;
}

// Looks up the track's effect of one kind and asks it for interface I. The result is empty if the
// track has no such effect or the effect does not offer I, which lets PrintTrack do the lookup and
// the test in one if.
template <class I>
InterfacePtr<I> TrackEffect(IAudioTrack* track, ULONG kind) {
  InterfacePtr<IAudioEffect> effect;
  InterfacePtr<I> typed;
  if (track->FindEffect(kind, effect.Put()) == BO_OK && effect) typed.QueryFrom(effect);
  return typed;
}

// One track as "track N: LENGTH, S source(s)", its effects and its texts.
void PrintTrack(ULONG index, IAudioTrack* track) {
  // Stays 0 when the track gives no output stream, so the line is still printed, with a length of
  // zero blocks.
  ULONG length = 0;
  InterfacePtr<IAudioSource> output;
  if (track->GetOutputStream(output.Put()) == BO_OK && output) output->GetLength(&length);
  ULONG sources = 0;
  // The sources are counted through the track's stream list interface; a track without that
  // interface shows 0 sources.
  if (InterfacePtr<IAudioStreamList> list; list.QueryFrom(track) == BO_OK) list->GetCount(&sources);
  std::string line = "track " + std::to_string(index + 1) + ": " + BlocksText(length) + ", " + std::to_string(sources) +
                     " source(s)";
  // Shared by the effect blocks below, each of which fills both before it prints them as a pair,
  // for example ", gap 150:0" for a leading gap of 150 and no trailing gap.
  ULONG a = 0, b = 0;
  if (auto gap = TrackEffect<IGapEffect>(track, kEffectGap)) {
    gap->GetLeadingGap(&a);
    gap->GetTrailingGap(&b);
    line += ", gap " + std::to_string(a) + ":" + std::to_string(b);
  }
  if (auto trim = TrackEffect<ITruncateEffect>(track, kEffectTruncate)) {
    trim->GetStartTrim(&a);
    trim->GetEndTrim(&b);
    line += ", trim " + std::to_string(a) + ":" + std::to_string(b);
  }
  if (auto fade = TrackEffect<IFadeInFadeOut>(track, kEffectFade)) {
    fade->GetFadeInLength(&a);
    fade->GetFadeOutLength(&b);
    line += ", fade " + std::to_string(a) + ":" + std::to_string(b);
  }
  if (auto overlap = TrackEffect<IOverlapEffect>(track, kEffectOverlap)) {
    // Unlike the other pairs, both numbers come from a single call.
    overlap->GetOverlap(&a, &b);
    line += ", overlap " + std::to_string(a) + ":" + std::to_string(b);
  }
  if (auto gain = TrackEffect<INormalization>(track, kEffectNormalization)) {
    double factor = 1.0;
    gain->GetFactor(&factor);
    char text[32];
    std::snprintf(text, sizeof text, ", gain %.3f", factor);
    line += text;
  }
  // Merging has no numbers to show, so finding the effect is enough and the plain effect interface
  // serves as I.
  if (TrackEffect<IAudioEffect>(track, kEffectMerge)) line += ", merged";
  std::printf("%s\n", line.c_str());
  InterfacePtr<IAttributeContainer> texts;
  // The track's main line is already out by now; a track without attributes just gets no text
  // lines.
  if (texts.QueryFrom(track) != BO_OK) return;
  for (const auto& [id, label] : {std::pair<ULONG, const char*>{ATTR_TITLE, "title"}, {ATTR_ARTIST_PERFORMER, "performer"}}) {
    // A text that is not set and one that is set but empty are treated alike: neither gets a line.
    const std::u16string value = ReadString(texts.Get(), id).value_or(u"");
    if (!value.empty()) Print("track " + std::to_string(index + 1) + " " + label, value);
  }
}

// The kind comes from AudioKindOf and picks the layout class, so it has to be nonzero and belong
// to this same file.
int LoadAudio(const std::string& file, const std::u16string& path, ULONG kind) {
  ClientAudioProject project;
  if (HRESULT hr = project.Open(kind)) return ReportFailure("the audio layout is not available (run 'tallowmere register')", hr);
  std::string why;
  if (HRESULT hr = project.Load(path, &why)) {
    // A busy result without an error entry would leave the message with no reason, so one is
    // supplied. Text from an entry takes precedence.
    if (hr == BO_E_BUSY && why.empty()) why = "no audio project file that can be read";
    return ReportFailure("cannot load " + file + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  ULONG count = 0, total = 0;
  project.List()->GetCount(&count);
  project.Layout()->GetTotalLength(&total);
  std::printf("audio project %s (kind %u): %u track(s), %s\n", file.c_str(), kind, count, BlocksText(total).c_str());
  // The disc's own texts are attributes of the layout, read in the same way as those of a track.
  for (const auto& [id, label] : {std::pair<ULONG, const char*>{ATTR_TITLE, "disc title"}, {ATTR_ARTIST_PERFORMER, "disc performer"}}) {
    const std::u16string value = ReadString(project.Layout(), id).value_or(u"");
    if (!value.empty()) Print(label, value);
  }
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IBoUnknown> item;
    InterfacePtr<IAudioTrack> track;
    // An item that cannot be fetched as a track is skipped, but i still advances, so the tracks
    // after it keep their true numbers.
    if (project.List()->GetItem(i, item.Put()) == BO_OK && track.QueryFrom(item) == BO_OK) PrintTrack(i, track.Get());
  }
  InterfacePtr<IBoUnknown> inner;
  InterfacePtr<IProjectEngine> data;
  // A layout that has no data part fails one of these steps, and the load then ends normally
  // without the "data part" line.
  if (project.Layout()->GetEngineObject(inner.Put()) == BO_OK && data.QueryFrom(inner) == BO_OK) {
    if (InterfacePtr<IFileSystemObject> fs = FileSystemOf(data.Get())) {
      ULONG files = 0, folders = 0;
      fs->GetNodeCounts(&files, &folders);
      std::printf("data part: %u files, %u folders\n", files, folders);
    }
  }
  return 0;
}

// The whole input is loaded before the save is started, so an input that cannot be loaded never
// leads to a save of OUT. The layout is opened with the kind of the input, and the output is saved
// from that same layout.
int ConvertAudio(const std::string& in, const std::u16string& inPath, ULONG kind, const std::string& out) {
  ClientAudioProject project;
  if (HRESULT hr = project.Open(kind)) return ReportFailure("the audio layout is not available (run 'tallowmere register')", hr);
  std::string why;
  if (HRESULT hr = project.Load(inPath, &why)) {
    if (hr == BO_E_BUSY && why.empty()) why = "no audio project file that can be read";
    return ReportFailure("cannot load " + in + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  // The text is still empty at this point, because WaitForProjectFile writes it only on failure
  // and the load succeeded.
  if (HRESULT hr = project.Save(WindowsPathOfHost(out), &why); hr != BO_OK)
    return ReportFailure("cannot save " + out + (why.empty() ? "" : " (" + why + ")"), hr);
  return 0;
}

// The ":AUDIO" block as the reader hands it out, one line per entry.
void PrintAudioEntries(const std::u16string& path) {
  // A separate reader, since Show may be holding its own one at the start of the tree.
  CInfReader reader;
  if (!reader.ReadAudioLayoutSectionStart(path)) return;
  InfAudioEntry entry;
  for (size_t i = 0; reader.GetNextAudioData(entry); ++i) {
    const std::string prefix = "audio [" + std::to_string(i) + "] ";
    // Entries of kind 1 are named values and use their name as the label. The others mark the
    // structure: "audio [4] end: NAME" closes a record, "audio [0] record: NAME" opens one.
    if (entry.kind == 1) Print(prefix + plat::Utf16ToUtf8(entry.name), entry.value);
    else Print(prefix + (entry.IsClosing() ? "end" : "record"), entry.name);
  }
  reader.ReadNonLayoutSectionStop();
}

int RunLoad(const std::vector<std::string>& args) {
  // The subcommand itself is args[0], so a call with one file has two elements.
  if (args.size() != 2) return UsageError(kProjectCommand, "expected: load FILE");
  const std::string& file = args[1];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ReportFailure("cannot open " + file, BO_E_WRITEFAILED);
  const std::u16string path = WindowsPathOfHost(file);
  // Audio is tested first because each form needs a layout class of its own; a file without an
  // audio section is tried as a data project.
  if (ULONG kind = AudioKindOf(path)) return LoadAudio(file, path, kind);
  ClientProject project;
  if (HRESULT hr = project.Open()) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  std::string why;
  if (HRESULT hr = project.Load(path, &why)) {
    if (hr == BO_E_BUSY && why.empty()) why = "no project file that can be read";
    return ReportFailure("cannot load " + file + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  ULONG files = 0, folders = 0;
  project.FileSystem()->GetNodeCounts(&files, &folders);
  std::printf("data project %s: %u files, %u folders\n", file.c_str(), files, folders);
  return 0;
}

// Works in three phases: parse the arguments, build the tree in memory, save it. Any failure in
// the first two returns before Save is called, so OUT is not written from a partly built tree.
int RunSave(const std::vector<std::string>& args) {
  // Recognized only directly after OUT. Everything behind it is handed over unparsed, because
  // tracks have a grammar of their own.
  if (args.size() >= 3 && args[2] == "--audio") return SaveAudioProject(args[1], {args.begin() + 3, args.end()});
  std::string out, label, filter;
  std::vector<std::string> folders;
  bool haveLabel = false, haveFilter = false;
  ULONG filterMode = kFilterModeDrop;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--from") {
      // Takes all arguments up to the next one that starts with "--", so OUT cannot follow the
      // folders directly. "out --from a b --label L" gives the folders a and b; --from may also be
      // repeated.
      if (i + 1 >= args.size()) return UsageError(kProjectCommand, "--from needs a folder");
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) folders.push_back(args[++i]);
    } else if (a == "--label" && i + 1 < args.size()) {
      label = args[++i];
      haveLabel = true;
    } else if (a == "--filter" && i + 1 < args.size()) {
      filter = args[++i];
      haveFilter = true;
    } else if (a == "--filter-mode" && i + 1 < args.size()) {
      if (!ParseFilterMode(args[++i], &filterMode)) return UsageError(kProjectCommand, "--filter-mode is keep or drop");
    } else if (a.rfind("--", 0) == 0) {
      // An option whose value is missing ends here too: --label as the last argument fails its own
      // test above and is reported as unknown.
      return UsageError(kProjectCommand, "unknown option '" + a + "'");
    } else if (out.empty()) {
      out = a;
    } else {
      return UsageError(kProjectCommand, "one output file only");
    }
  }
  if (out.empty() || folders.empty()) return UsageError(kProjectCommand, "expected: save OUT --from DIR...");
  ClientProject project;
  if (HRESULT hr = project.Open()) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  // The flag, not the text, decides, so an empty label that was given explicitly is set as well.
  if (haveLabel) project.FileSystem()->SetString(ATTR_VOLUME_LABEL, plat::Utf8ToUtf16(label).c_str());
  // Has to come before the first AddEntry, since the filter acts while files are being added.
  if (haveFilter) {
    // The layout puts the filter on its tree: files it leaves out are not added.
    project.Layout()->SetLong(AttrFileFilterMode, filterMode);
    if (HRESULT hr = project.Layout()->SetString(AttrFileFilterText, plat::Utf8ToUtf16(filter).c_str()); hr != BO_OK)
      return ReportFailure("the filter '" + filter + "' cannot be set", hr);
  }
  // One set of counters for all folders, so the final line gives totals.
  AddCounts counts;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return ReportFailure(folder + " is no folder", BO_E_NOTFOUND);
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) entries.push_back(entry.path());
    // A folder that cannot be opened gives an empty iteration and sets ec; without this test it
    // would pass for an empty folder.
    if (ec) return ReportFailure(folder + ": " + ec.message(), BO_E_NOTFOUND);
    // Directory iteration has no defined order; sorting makes the order in which entries are added
    // repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries)
      if (!AddEntry(project.Root(), entry, &counts, 1)) return 1;
  }
  if (int code = Save(project, out)) return code;
  std::printf("saved %s: %llu files, %llu folders, %llu bytes", out.c_str(), static_cast<unsigned long long>(counts.files),
              static_cast<unsigned long long>(counts.folders), static_cast<unsigned long long>(counts.bytes));
  if (counts.filtered) std::printf(", %llu files left out by the filter", static_cast<unsigned long long>(counts.filtered));
  std::printf("\n");
  return 0;
}

int RunConvertBackup(const std::vector<std::string>& args) {
  std::string name, from, to;
  // Steps over option and value pairs after the subcommand. A later use of the same option
  // replaces the earlier value.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--backup") name = args[i + 1];
    else if (args[i] == "--from") from = args[i + 1];
    else if (args[i] == "--to") to = args[i + 1];
    else return UsageError(kProjectCommand, "unknown option '" + args[i] + "'");
  }
  // One subcommand plus whole pairs is always an odd count, seven for the full call. An even count
  // means a last option without a value, which the loop above does not look at.
  if (args.size() % 2 == 0 || name.empty() || from.empty() || to.empty())
    return UsageError(kProjectCommand, "expected: convert --backup NAME --from SRC_BASE --to DST_BASE");
  // The library's manager converts it, as for any client.
  InterfacePtr<IManager> manager;
  if (HRESULT hr = BoCreate<IManager>(CLSID_Manager, manager.Put()); hr != BO_OK)
    return ReportFailure("cannot create the manager", hr);
  // The converted strings are temporaries that live until the end of this statement, so their
  // characters stay valid throughout the call.
  const HRESULT hr = manager->ConvertLegacyProject(plat::Utf8ToUtf16(name).c_str(), WindowsPathOfHost(from).c_str(),
                                                   WindowsPathOfHost(to).c_str());
  if (hr == BO_OK) {
    std::printf("converted %s\n", name.c_str());
    return 0;
  }
  if (hr == BO_E_INVALIDARG) return ReportFailure("not a plain backup name: " + name, hr);
  // A write failure from this call is reported as an existing target; results other than that and
  // the invalid name above become "failed".
  return ReportFailure(hr == BO_E_WRITEFAILED ? "target exists: " + name : "failed: " + name, hr);
}

int RunConvert(const std::vector<std::string>& args) {
  // Tested before the argument count, because this form has its own options and would otherwise be
  // rejected by the check for three.
  if (args.size() > 1 && args[1] == "--backup") return RunConvertBackup(args);
  if (args.size() != 3) return UsageError(kProjectCommand, "expected: convert IN OUT");
  const std::string& in = args[1];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(in, ec)) return ReportFailure("cannot open " + in, BO_E_WRITEFAILED);
  const std::u16string inPath = WindowsPathOfHost(in);
  if (ULONG kind = AudioKindOf(inPath)) return ConvertAudio(in, inPath, kind, args[2]);
  ClientProject project;
  if (HRESULT hr = project.Open()) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  std::string why;
  if (HRESULT hr = project.Load(inPath, &why)) {
    if (hr == BO_E_BUSY && why.empty()) why = "no data project file that can be read";
    return ReportFailure("cannot load " + in + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  return Save(project, args[2]);
}

// Help is handled first, so it works with or without a subcommand. The subcommand functions get
// the whole list with their own name at index 0; Show gets just the file, and a show call with any
// other count drops to the usage error at the end.
int RunProject(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kProjectCommand.help);
    return 0;
  }
  if (args.size() == 2 && args[0] == "show") return Show(args[1]);
  if (!args.empty() && args[0] == "save") return RunSave(args);
  if (!args.empty() && args[0] == "convert") return RunConvert(args);
  if (!args.empty() && args[0] == "load") return RunLoad(args);
  return UsageError(kProjectCommand, args.empty() ? "missing subcommand" : "expected: show, save, load or convert");
}

}  // namespace

// The table has internal linkage, so other source files reach it through this function.
const Command& ProjectCommandForUsage() { return kProjectCommand; }

// The path does not have to exist, which lets it serve for outputs as well as inputs. If it cannot
// be made absolute, the text is converted as it was given.
std::u16string WindowsPathOfHost(const std::string& hostPath) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(hostPath, ec);
  return plat::ToWindowsPath(ec ? hostPath : absolute.string());
}

// On BO_OK *why is left untouched, and on failure it is written only when an error entry can be
// read, so callers start with an empty string. A null why is allowed and skips the lookup.
HRESULT WaitForProjectFile(const std::function<HRESULT(IProgress**)>& post, std::string* why) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = post(progress.Put());
  // A post that succeeds but hands back no progress object leaves nothing to wait for, and is
  // reported as BO_E_NOTFOUND.
  if (hr != BO_OK || !progress) return hr != BO_OK ? hr : BO_E_NOTFOUND;
  // Blocks without a time limit until the work ends, then gives the result of the load or save
  // itself, as opposed to that of posting it.
  hr = progress->GetStatus(INFINITE);
  if (hr != BO_OK && why && progress->GetLong(ATTR_ERROR_COUNT) > 0) {
    // What the entry adds to its code's own text (the node or file a save refused).
    InterfacePtr<IAttributeContainer> entry;
    if (progress->GetErrorEntry(0, entry.Put()) == BO_OK && entry) {
      std::string text = plat::Utf16ToUtf8(ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u""));
      const std::string own = ErrorTextFor(entry->GetLong(ATTR_ERROR_NUMBER));
      // Cuts the standard text from the front, and then the colons and blanks that follow. If the
      // code's text is "Cannot write" and the entry says "Cannot write: a.txt", the caller gets
      // "a.txt". A text that starts differently is kept, apart from leading colons and blanks.
      if (!own.empty() && text.rfind(own, 0) == 0) text.erase(0, own.size());
      while (!text.empty() && (text[0] == ':' || text[0] == ' ')) text.erase(0, 1);
      *why = text;
    }
  }
  return hr;
}

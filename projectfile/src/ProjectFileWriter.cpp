/*
 * Writes whole project files, and single tree records and folder lines, from the attributes of a
 * project's nodes. WriteProjectFile opens a replacement output, WriteModeSections chooses the
 * sections and their order by mode, and the section methods test their texts and put them into one
 * shared TextStream. The tree's records fill the label and path tables, which stand before the
 * tree in the file, so WriteTree builds the tree first and holds it in a spool. The first
 * failure's text stays in m_error, and the output is committed only after the sections have
 * succeeded.
 */
#include "projectfile/ProjectFileWriter.h"

#include <algorithm>

#include "ProjectFileOutput.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "projectfile/InfLineReader.h"
#include "projectfile/InfTextForms.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ScopeGuard.h"

using inf::TextStream;
using inf::Unstorable;
namespace form = inf::form;
namespace key = inf::key;

namespace {

// The reader cuts its fields at these characters.
constexpr std::u16string_view kNone = u"";
constexpr std::u16string_view kQuote = u"\"";
constexpr std::u16string_view kEquals = u"=";
constexpr std::u16string_view kCloseAngle = u">";
constexpr std::u16string_view kDelimiters = inf::kFieldDelimiters;
// No line may reach the reader's line bound.
constexpr size_t kLineWidth = inf::CInfLineReader::kMaxLineUnits;

// A missing attribute and an empty one both read as empty text; callers that must tell them apart
// cannot use this.
std::u16string Text(IAttributeContainer* object, ULONG id) { return ReadString(object, id).value_or(u""); }


// A text attribute read into out, reusing its room; out (empty when the node has none).
const std::u16string& TextInto(IAttributeContainer* object, ULONG id, std::u16string& out) {
  out.clear();
  char16_t* text = nullptr;
  if (object->GetString(id, &text) == BO_OK && text) out.assign(text);
  // The string belongs to the object's allocator and is handed back whenever one was given, even
  // if the call reported a failure.
  if (text) object->Free(text);
  return out;
}

// The texts of one tree record while it is built.
struct EntryTexts {
  std::u16string longName, source, sourcePath, shortName, label, record;
};

// The node's layout path, to name it in an error.
std::u16string NodeName(IAttributeContainer* node) {
  std::u16string path = Text(node, ATTR_LONG_LAYOUT_PATH_NAME);
  if (path.empty()) path = Text(node, ATTR_LONG_NAME);
  return path;
}

// Returns false in every case, so a caller can store the reason and leave in one statement. The
// reason is dropped if the caller gave no place for it.
bool SetError(std::u16string* error, std::u16string text) {
  if (error) *error = std::move(text);
  return false;
}

// Checks one value of a node: empty when it can be stored.
bool Check(std::u16string* error, IAttributeContainer* node, std::u16string_view what, std::u16string_view value,
           std::u16string_view forbidden, size_t width) {
  std::u16string why = Unstorable(value, forbidden, width);
  if (why.empty()) return true;
  return SetError(error, plat::FormatW(u"%s of \"%s\": %s", std::u16string(what), NodeName(node), why));
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return plat::CompareNoCase(a, b) == 0; }


// Hexadecimal digits of value, as "%x" or "%X" give them; the formatter is the slow path of a
// record of a million.
void AppendHex(std::u16string& text, ULONGLONG value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Sixteen digits are the most a 64-bit value has. The digits come out lowest first and are read
  // backwards below: 0x1AF is gathered as F, A, 1. The loop runs at least once, so zero gives "0".
  char16_t buffer[16];
  int n = 0;
  do {
    buffer[n++] = static_cast<char16_t>(digits[value & 0xF]);
    value >>= 4;
  } while (value);
  while (n) text.push_back(buffer[--n]);
}

// A section's header with the empty line before it.
std::u16string SectionHeader(InfSectionTag tag) {
  for (const auto& entry : inf::kSectionTags)
    if (entry.code == tag) return std::u16string(inf::kLineEnd) + std::u16string(entry.text) + std::u16string(inf::kLineEnd);
  return {};
}

}  // namespace

// ---- tables -------------------------------------------------------------------------------

ULONG LayoutTables::Find(std::vector<std::u16string>& list, Index& index, std::u16string_view text) {
  // Numbers start at 1 and equal the position in the list, because the size is taken after the
  // text was added; 0 stays free for "none". A text already known keeps its number, so the list
  // holds no duplicates.
  auto found = index.find(text);
  if (found != index.end()) return found->second;
  list.emplace_back(text);
  const ULONG number = static_cast<ULONG>(list.size());
  index.emplace(std::u16string(text), number);
  return number;
}

ULONG LayoutTables::LabelNumber(std::u16string_view label) {
  // An empty label gets 0 and no entry in the list; the path table text is then the bare folder.
  return label.empty() ? 0 : Find(m_labels, m_labelIndex, label);
}

ULONG LayoutTables::PathIndex(std::u16string_view text) { return Find(m_paths, m_pathIndex, text); }

void LayoutTables::Clear() {
  m_labels.clear();
  m_paths.clear();
  m_labelIndex.clear();
  m_pathIndex.clear();
  m_lastIndex = 0;
}

// ---- record formatters --------------------------------------------------------------------

bool CProjectFileWriter::WriteTreeFileEntry(std::u16string& text, LayoutTables& tables, IAttributeContainer* node,
                                            const SpanFileRecord* span, ULONG discNumber, const char16_t* nameOverride,
                                            const TreeEntryFeatures* features, std::u16string* error,
                                            const LayoutChildEntry* known) {
  // The record is built in a buffer and added to text only at the very end, so a refused node
  // leaves text as it was. The tables can gain a label before the last test, which is undone
  // there.
  if (!node) return SetError(error, u"no node");
  // The attributes beyond the ones every node keeps: absent without asking when the
  // enumeration says the node has none.
  const bool others = !known || known->otherAttributes;
  auto flag = [&](ULONG id) { return others && node->GetBool(id); };
  auto number = [&](ULONG id) { return others ? node->GetLong(id) : ULONG{0}; };
  // The texts go into buffers of this thread that keep their room from record to record.
  thread_local EntryTexts texts;
  const std::u16string& longName = TextInto(node, ATTR_LONG_NAME, texts.longName);
  std::u16string& source = texts.source;
  if (others) TextInto(node, ATTR_ORIGINAL_SOURCE_NAME, source);
  else source.clear();
  // This one flag changes several fields: the path attribute used, the volume label, and a flag
  // letter further down.
  const bool skipped = flag(ATTR_SKIP_VALIDATION);
  // The source folder comes from this path: for a node that skips validation its own one.
  const std::u16string& sourcePath =
      TextInto(node, skipped ? AttrUpnpSourcePath : ATTR_LONG_PATH_NAME, texts.sourcePath);
  // A node added from a source file without its source name set: the name the source has,
  // so that a load finds the source again.
  if (source.empty() && !skipped) {
    // From "C:\data\a.txt" the source name becomes "a.txt".
    const size_t slash = sourcePath.rfind(u'\\');
    if (slash != std::u16string::npos) source.assign(sourcePath, slash + 1);
  }
  const std::u16string& shortName = TextInto(node, ATTR_SHORT_NAME, texts.shortName);
  // An override replaces only the name at the head of the record; the long name field still takes
  // the node's own name.
  const std::u16string_view name = nameOverride ? std::u16string_view(nameOverride) : std::u16string_view(longName);
  // These texts stand between double quotes in the record, so a quote inside would end the field
  // early. They have no bound of their own, since the whole line is measured later.
  if (!Check(error, node, u"name", name, kQuote, 0) || !Check(error, node, u"\"Original Source Name\"", source, kQuote, 0) ||
      !Check(error, node, u"\"Long Name\"", longName, kQuote, 0) ||
      !Check(error, node, u"\"Short Name\"", shortName, kQuote, 0))
    return false;

  const bool imported = flag(ATTR_FILE_IS_IMPORTED);
  ULONGLONG size = known ? known->size : node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  if (imported) {
    const ULONGLONG original = node->GetLongLong(ATTR_ORIGINAL_FILE_SIZE_IN_BYTES_64_BIT);
    // An original size that is negative when read as signed, such as one with all bits set, is no
    // size, and the current one stays. Zero is accepted.
    if (static_cast<int64_t>(original) >= 0) size = original;
  }
  ULONG firstDisc = discNumber;
  ULONG lastDisc = discNumber;
  if (span) {
    firstDisc = span->firstDisc;
    // A file beginning on disc 3 with 2 segments spans 3 to 4. With no segments the last disc
    // equals the first; without that test the unsigned subtraction would wrap.
    lastDisc = span->firstDisc + (span->segmentCount ? span->segmentCount - 1 : 0);
  } else if (features && features->writeFeature && !imported) {
    firstDisc = lastDisc = 0;
  }

  // Source folder: the path table text of the file's volume label and folder.
  std::u16string& label = texts.label;
  if (skipped) label.assign(inf::kUpnpVolumeLabel);
  else if (others) TextInto(node, ATTR_VOLUME_LABEL, label);
  else label.clear();
  ULONG pathIndex = 0;
  const size_t slash = sourcePath.rfind(u'\\');
  // The folder keeps its final backslash: "C:\data\a.txt" gives "C:\data\". A path without a
  // backslash gives no folder, and the record then carries path index 0. The view points into this
  // thread's buffer, which the next record overwrites.
  const std::u16string_view folder =
      slash == std::u16string::npos ? std::u16string_view() : std::u16string_view(sourcePath).substr(0, slash + 1);
  // The files of one folder follow one another: their source was checked and entered already.
  const bool sameSource = !folder.empty() && tables.SameSource(label, folder, &pathIndex);
  std::u16string folderText;
  bool newLabel = false;
  if (!folder.empty() && !sameSource) {
    // The label and the folder are read back only up to an equals sign and into fields of this
    // width.
    if (!Check(error, node, u"volume label", label, kEquals, inf::kPathWidth) ||
        !Check(error, node, u"source folder", folder, kEquals, inf::kPathWidth))
      return false;
    // Matters only without a label, when the folder's own first character begins the table text.
    // With a label the text is made by the PathTableFolderWithLabel form.
    if (label.empty() && !folder.empty() && folder[0] == u'*')
      return SetError(error, plat::FormatW(u"source folder of \"%s\": character '*' cannot begin it", NodeName(node)));
    const size_t labelsBefore = tables.Labels().size();
    const ULONG labelNumber = tables.LabelNumber(label);
    // LabelNumber does not say whether it added an entry, so the list's size before and after
    // tells; the undo below depends on it.
    newLabel = tables.Labels().size() != labelsBefore;
    folderText = labelNumber ? plat::FormatW(form::PathTableFolderWithLabel, labelNumber, std::u16string(folder))
                             : std::u16string(folder);
  }

  // The record's fields in the forms of the format: "\"%s\"=\"%s\"", ",*%x,", the span, "T%I64X,"
  // and "S%I64X," are built by hand here.
  std::u16string& record = texts.record;
  record.clear();
  record.append(u"\"").append(name).append(u"\"=\"").append(source).append(u"\"");
  // The path index belongs here, but it is known only after the path has been entered, and that
  // waits until the record has passed its length test. The place is remembered and the field
  // inserted later.
  const size_t indexAt = record.size();
  record += inf::FormatDiscSpan(firstDisc, lastDisc);
  record.push_back(u'T');
  AppendHex(record, known ? known->time : node->GetLongLong(ATTR_FILETIME_64_BIT), true);
  record.append(u",S");
  // The size is written in hexadecimal: 1024 bytes give "S400,".
  AppendHex(record, size, true);
  record.push_back(u',');
  const ULONG flags = features ? features->flags : 0;
  const std::u16string letters =
      inf::FlagLetters(known ? known->attributes : node->GetLong(ATTR_ATTRIBUTES), number(AttrIncrementalState),
                       (flags & kFeatureEncrypt) != 0, (flags & kFeatureCompress) != 0, flag(AttrSourceCached) || skipped);
  // RecordFlags ("F%s,"), RecordLongName ("\"%s\",") and RecordShortName ("I\"%s\",") by hand.
  if (letters.empty()) record += form::RecordEmptyField;
  else record.append(u"F").append(letters).append(u",");
  // Case is ignored in this comparison: "README.TXT" from a source "readme.txt" gets the empty
  // field.
  if (EqualNoCase(name, source)) record += form::RecordEmptyField;
  else record.append(u"\"").append(longName).append(u"\",");
  if (!shortName.empty()) record.append(u"I\"").append(shortName).append(u"\",");
  // An address of 0 counts as no fixed address, even with the flag set.
  const ULONG fixed = flag(ATTR_FILE_AT_FIXED_LBN) ? number(ATTR_FILE_FOLDER_AT_LBN) : 0;
  record += fixed ? plat::FormatW(form::RecordFixedAddress, fixed) : std::u16string(form::RecordEmptyField);
  // The 32 units leave room for what is still to come: ",*", at most eight hexadecimal digits and
  // a comma make 11, and the line end follows.
  if (record.size() + 32 >= kLineWidth) {
    if (newLabel) {
      // The label entered above belongs to no record; a new label is the list's last entry.
      LayoutTables kept;
      // Entering the remaining texts in their old order gives them their old numbers, so records
      // already written still point to the right entries.
      for (size_t i = 0; i + 1 < tables.Labels().size(); ++i) kept.LabelNumber(tables.Labels()[i]);
      for (const auto& path : tables.Paths()) kept.PathIndex(path);
      tables = std::move(kept);
    }
    return SetError(error, plat::FormatW(u"record of \"%s\": longer than a line of the file", NodeName(node)));
  }
  // Empty when the folder was the same as before, where SameSource supplied the index, or when
  // there is no folder. Otherwise the path enters the table only now, when its record is certain
  // to be written.
  if (!folderText.empty()) {
    pathIndex = tables.PathIndex(folderText);
    tables.RememberSource(label, folder, pathIndex);
  }
  std::u16string index = u",*";
  // The index is in lower case, unlike the time and the size: 26 becomes ",*1a,".
  AppendHex(index, pathIndex, false);
  index.push_back(u',');
  record.insert(indexAt, index);
  text += record;
  text += inf::kLineEnd;
  return true;
}

// Adds one folder line to text. With a prefix the line pairs the prefix with the long layout path;
// without one it pairs the long path with the short path.
bool CProjectFileWriter::WriteFolderMapping(std::u16string& text, IAttributeContainer* folder, const char16_t* prefix,
                                            std::u16string* error) {
  if (!folder) return SetError(error, u"no folder");
  const std::u16string longPath = Text(folder, ATTR_LONG_LAYOUT_PATH_NAME);
  const std::u16string first = prefix ? std::u16string(prefix) : longPath;
  const std::u16string second = prefix ? longPath : Text(folder, ATTR_SHORT_LAYOUT_PATH_NAME);
  // The first character of both texts is left out of the line, a given prefix included. The test
  // for empty is needed because substr(1) on an empty string throws.
  const std::u16string firstShown = first.empty() ? first : first.substr(1);
  const std::u16string secondShown = second.empty() ? second : second.substr(1);
  // A quarter of the line bound for each path keeps both together below half a line, which leaves
  // the rest for the fixed parts and the number.
  if (!Check(error, folder, u"folder path", firstShown, kCloseAngle, kLineWidth / 4) ||
      !Check(error, folder, u"second folder path", secondShown, kDelimiters, kLineWidth / 4))
    return false;
  // Only a folder that carries a first-level source path gets the form with a number.
  if (!Text(folder, AttrFirstLevelSourcePath).empty()) {
    text += plat::FormatW(form::FolderLineNumbered, firstShown, secondShown, folder->GetLong(AttrFirstLevelNumber));
  } else {
    text += plat::FormatW(form::FolderLine, firstShown, secondShown);
  }
  text += inf::kLineEnd;
  return true;
}

// ---- whole files --------------------------------------------------------------------------

CProjectFileWriter::CProjectFileWriter(const ProjectFileOwner* owner)
    : m_owner(owner), m_outputFactory(MakeProjectFileReplacement) {}

CProjectFileWriter::~CProjectFileWriter() = default;

void CProjectFileWriter::FreeBuffers() {}

bool CProjectFileWriter::Fail(std::u16string text) {
  // The first reason wins. An inner method can name the exact cause and its callers can still call
  // Fail with a general text without covering it.
  if (m_error.empty()) m_error = std::move(text);
  return false;
}

// Runs in a fixed order: begin the output, write the sections, drain, flush, commit. A failure at
// any of these steps abandons the output and leaves the reason in m_error.
bool CProjectFileWriter::WriteProjectFile(ULONG mode, IProjectFileSource* source, std::u16string_view path,
                                          ULONG discNumber, BYTE skipTree) {
  m_error.clear();
  // WriteProjectSettings sets this again, but not every mode calls it, so a value from an earlier
  // write must not stay.
  m_catalog = false;
  // Tested before an output exists, so a wrong mode creates nothing.
  if (mode > kWriteSessionLayout) return Fail(plat::FormatW(u"unknown write mode %u", mode));
  if (!source || path.empty()) return Fail(u"no project or no path");

  std::unique_ptr<IProjectFileOutput> output = m_outputFactory();
  if (DWORD error = output->Begin(path)) return Fail(plat::FormatW(u"cannot create the file (error %u)", error));
  // Covers the returns between here and Dismiss, so a half-written output is never left behind.
  ScopeGuard abandon([&] { output->Abandon(); });
  TextStream out(output.get());
  out.PutBytes(inf::kByteOrderMark, sizeof inf::kByteOrderMark);
  out.Put(inf::FileHeadText());
  if (!WriteModeSections(mode, source, path, discNumber, skipTree, out)) {
    // Sections return false both for a value they refuse and for a failed write. A refused value
    // has already set m_error, so the general text below is used only when no reason was left.
    if (out.Error()) return Fail(plat::FormatW(u"writing the file failed (error %u)", out.Error()));
    return Fail(u"a section failed");
  }
  // The last stretch of text is usually still in memory, and an earlier failed Put that went
  // untested shows here at the latest.
  if (!out.Drain()) return Fail(plat::FormatW(u"writing the file failed (error %u)", out.Error()));
  if (DWORD error = output->Flush()) return Fail(plat::FormatW(u"flushing the file failed (error %u)", error));
  if (DWORD error = output->Commit()) return Fail(plat::FormatW(u"replacing the file failed (error %u)", error));
  abandon.Dismiss();
  // Every project file is marked as system; read-only and hidden are not kept.
  plat::SetFileAttributesW(path, plat::FILE_ATTRIBUTE_SYSTEM);
  return true;
}

// The sections follow one another in the file in the order of the calls. False means that a
// section failed, with the reason in m_error or in the stream.
bool CProjectFileWriter::WriteModeSections(ULONG mode, IProjectFileSource* source, std::u16string_view path,
                                           ULONG discNumber, BYTE skipTree, TextStream& out) {
  InterfacePtr<IFileSystemObject> fileSystem;
  if (mode != kWritePerDiscFile) {
    // The result of the call is not looked at; the pointer tells whether there is a file system.
    source->GetFileSystem(fileSystem.Put());
    // Only an audio project may have none (it has no data part).
    if (!fileSystem && mode != kWriteAudioProject) return Fail(u"the project has no file system");
  }
  const ULONG flags = source->FeatureFlags();
  switch (mode) {
    case kWritePerDiscFile: {
      // This mode does not walk the folder tree: it takes the labels, the path table and the tree
      // text ready-made from the source.
      if (flags & kFeatureSpan) {
        if (!WriteOverSpanInfo(source, discNumber, out) || !WriteSplitSections(source, discNumber, out)) return false;
      }
      if (!WriteCryptInfo(source, out) || !WriteCompressionInfo(source, out)) return false;
      const ProjectLayoutText* layout = source->LayoutText();
      if (!layout) return Fail(u"the project has no layout text");
      LayoutTables tables;
      // Entering the texts in their order numbers them 1, 2, 3 and so on, which is how a tree
      // record refers to its path. An empty label would be passed over and a repeated text would
      // keep its first number, so neither may occur in these lists.
      for (const auto& label : layout->volumeLabels) tables.LabelNumber(label);
      for (const auto& entry : layout->pathTable) tables.PathIndex(entry);
      const ProjectBackupValues* backup = (flags & kFeatureBackupLayout) ? source->Backup() : nullptr;
      // Without a backup the null pointer leaves the first-level block out altogether.
      if (!WriteDiscLayout(backup ? &backup->firstLevel : nullptr, tables, out)) return false;
      out.Put(form::kTreeOpenLine);
      out.Put(layout->treeText);
      out.Put(form::kTreeCloseLines);
      return out.Put(form::kLayoutCloseLine);
    }
    case kWriteDataProject:
      if (!WriteProjectSettings(source, fileSystem.Get(), out) || !WriteApplicationSettings(source, out)) return false;
      // m_catalog was set by WriteProjectSettings just above, so the two calls cannot change
      // places.
      if (m_catalog && !WriteCatalogInfo(source, path, out)) return false;
      if (!WriteBootInfo(fileSystem.Get(), out)) return false;
      return WriteTree(source, fileSystem.Get(), false, false, path, out);
    case kWriteAudioProject: {
      std::u16string audio;
      // Made before the first section, so that records which cannot be stored stop the work early.
      if (!AudioBlockText(source, &audio)) return false;
      // An audio project without a data part has just this one section after the file head.
      if (!fileSystem) return WriteApplicationSettings(source, out, &audio);
      // The data part, as a data project file holds it.
      if (!WriteProjectSettings(source, fileSystem.Get(), out) || !WriteApplicationSettings(source, out, &audio) ||
          !WriteBootInfo(fileSystem.Get(), out))
        return false;
      return WriteTree(source, fileSystem.Get(), false, false, path, out);
    }
    case kWriteBackupMaster:
      // The chain stops at the first failure. WriteBackupInfo has to come before WriteHistory,
      // because it is the one that refuses a project without backup values.
      return WriteProjectSettings(source, fileSystem.Get(), out) && WriteApplicationSettings(source, out) &&
             WriteBootInfo(fileSystem.Get(), out) && WriteCryptInfo(source, out) &&
             WriteCompressionInfo(source, out) && WriteBackupInfo(source, out) && WriteHistory(source, out);
    case kWriteSessionLayout:
      // Holds only the layout, with the first-level block and without imported nodes; a nonzero
      // skipTree leaves the tables and the tree empty.
      return WriteTree(source, fileSystem.Get(), true, skipTree != 0, path, out);
    default:
      return false;
  }
}

// Puts one text setting after testing it. No character is forbidden beyond the control characters,
// and a width of 0 means no length bound.
bool CProjectFileWriter::Setting(TextStream& out, std::u16string_view key, std::u16string_view value, size_t width) {
  std::u16string why = Unstorable(value, kNone, width);
  if (!why.empty()) return Fail(plat::FormatW(u"\"%s\": %s", std::u16string(key), why));
  return out.Put(plat::FormatW(form::SettingText, std::u16string(key), std::u16string(value)));
}

// The file system must not be null; the caller sends an audio project without one another way.
bool CProjectFileWriter::WriteProjectSettings(IProjectFileSource* source, IFileSystemObject* fs, TextStream& out) {
  IAttributeContainer* layout = source->LayoutAttributes();
  if (!layout) return Fail(u"the project has no attributes");
  const ULONG kind = layout->GetLong(AttrProjectKind);
  // Read by WriteModeSections after this method returns, to decide whether the catalog section
  // follows.
  m_catalog = kind == inf::kCatalogProjectType;
  const ULONG type = fs->GetLong(ATTR_FILE_SYSTEM_TYPE);
  // Start at zero because the result of GetSettings is not tested; a value it does not set is then
  // written as 0.
  ULONG charSet = 0, isoLevel = 0;
  BOOL depth = 0;
  fs->GetSettings(&charSet, &isoLevel, &depth);
  const size_t w = inf::kPathWidth;
  out.Put(SectionHeader(InfSectionTag::ProjectSettings));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::KFLVer), inf::kWrittenKflVersion));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::ProjectType), kind));
  if (!Setting(out, key::VolumeLabel, Text(fs, ATTR_VOLUME_LABEL), w) ||
      !Setting(out, key::Application, Text(layout, ATTR_APPLICATION_ID), w) ||
      !Setting(out, key::Publisher, Text(fs, ATTR_PUBLISHER_ID), w) ||
      !Setting(out, key::Bibliographic, Text(fs, ATTR_BIBLIOGRAPHIC_FILE_ID), w) ||
      !Setting(out, key::Abstract, Text(fs, ATTR_ABSTRACT_FILE_ID), w) ||
      !Setting(out, key::Copyright, Text(fs, ATTR_COPYRIGHT_FILE_ID), w) ||
      !Setting(out, key::Preparer, Text(fs, ATTR_DATA_PREPARER_ID), w))
    return false;
  out.Put(plat::FormatW(form::SettingPair, std::u16string(key::FileSystem), type,
                        fs->GetBool(ATTR_WRITE_CFMS_INFO_IN_ISO9660_JOLIET_STRUCTURES) ? 1 : 0));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::FileSystemVersion),
                        type == kFileSystemUdf ? fs->GetLong(ATTR_UDF_VERSION_TO_USE) : 0));
  out.Put(plat::FormatW(form::SettingPair, std::u16string(key::Bridge), fs->GetBool(ATTR_USE_ISO9660_BRIDGE) ? 1 : 0,
                        fs->GetBool(ATTR_USE_JOLIET_BRIDGE) ? 1 : 0));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::PreValidate),
                        fs->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING) ? 1 : 0));
  out.Put(plat::FormatW(form::SettingTriple, std::u16string(key::ISOParameters), charSet, isoLevel, depth));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::RecordMethod), layout->GetLong(ATTR_WRITE_METHOD)));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::RecordMode), layout->GetLong(ATTR_DATA_MODE)));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::PostValidate), layout->GetBool(ATTR_DATA_WILL_BE_VERIFIED) ? 1 : 0));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::FilterType), layout->GetLong(AttrFileFilterMode)));
  if (!Setting(out, key::FilterString, Text(layout, AttrFileFilterText), inf::kFilterWidth)) return false;
  // Closes the section with an empty line. This Put also reports for the untested ones above,
  // since the stream refuses text after an error.
  return out.Put(inf::kLineEnd);
}

// Appends the record and its descendants to text. The caller names the forbidden characters and
// the width, because settings end at a quote and audio entries at an equals sign. After a failure
// text holds a partial tree and must be thrown away.
bool CProjectFileWriter::RecordTreeText(const KflContainer& root, std::u16string_view forbidden, size_t width,
                                        std::u16string* text) {
  // Records are written depth first without recursion: each frame is a record and the index
  // of its next child.
  struct Frame {
    // Points into the caller's record tree, which must not change while the text is made.
    const KflContainer* record;
    size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  auto open = [&](const KflContainer& r) -> bool {
    *text += plat::FormatW(form::RecordOpen, r.RecordType());
    *text += inf::kLineEnd;
    // A record's own entries come before its child records, since the children are opened only by
    // the loop below.
    for (const auto& [entryKey, value] : r.Entries()) {
      std::u16string why = Unstorable(value, forbidden, width);
      if (!why.empty())
        return Fail(plat::FormatW(u"setting 0x%x of record 0x%x: %s", entryKey, r.RecordType(), why));
      *text += plat::FormatW(form::RecordEntry, entryKey, value);
      *text += inf::kLineEnd;
    }
    return true;
  };
  if (!open(root)) return false;
  // For a root with children A and B this gives: open root, open A, close A, open B, close B,
  // close root. A record is closed when its last child has been.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.record->Children().size()) {
      const KflContainer& child = top.record->Children()[top.next++];
      // The stack holds the open records, the root among them, so a tree may be exactly
      // kMaxRecordDepth levels deep and the next level is refused.
      if (stack.size() >= inf::kMaxRecordDepth) return Fail(u"records nest too deep");
      if (!open(child)) return false;
      // Adding a frame can move the stack and leave top dangling, so the loop starts over and
      // takes the new top. The child's address stays good because it lies in the record tree.
      stack.push_back({&child, 0});
      continue;
    }
    *text += plat::FormatW(form::RecordClose, top.record->RecordType());
    *text += inf::kLineEnd;
    stack.pop_back();
  }
  return true;
}

bool CProjectFileWriter::WriteApplicationSettings(IProjectFileSource* source, TextStream& out,
                                                  const std::u16string* audioBlock) {
  InterfacePtr<IKflContainer> record;
  const bool haveRecord = source->GetSettingsRecord(record.Put()) == BO_OK && record;
  // An audio project keeps its records in this section whether or not it has settings.
  if (!haveRecord && !audioBlock) return Fail(u"the project has no settings record");
  const bool settings = haveRecord && record->GetRecordType() == inf::kSettingsRecordType;
  // A record of another type holds no settings: the section is left out, unless an audio block
  // needs it.
  if (!settings && !audioBlock) return true;
  std::u16string text = SectionHeader(InfSectionTag::ApplicationSettings);
  if (settings) {
    // The whole section is gathered in text before the one Put at the end, so a refused value
    // leaves no half section in the stream.
    KflContainer* root = KflContainer::From(record.Get());
    if (!root) return Fail(u"the settings record cannot be read");
    text += inf::kForgelOpen;
    text += inf::kLineEnd;
    // A setting's value is read up to the next double quote.
    if (!RecordTreeText(*root, kQuote, 0, &text)) return false;
    text += inf::kForgelClose;
    text += inf::kLineEnd;
  }
  // The audio block stands after the settings, inside the same section.
  if (audioBlock) text += *audioBlock;
  text += inf::kLineEnd;
  return out.Put(text);
}

// Makes the audio records as a block with its own opening and closing line. It only returns the
// text; WriteApplicationSettings places it in the file.
bool CProjectFileWriter::AudioBlockText(IProjectFileSource* source, std::u16string* text) {
  KflContainer record;
  if (HRESULT hr = source->SaveAudioRecord(&record); hr != BO_OK)
    return Fail(plat::FormatW(u"the audio project's records were not made (0x%08x)", hr));
  text->clear();
  text->append(inf::kAudioOpen).append(inf::kLineEnd);
  // The reader takes an entry's value up to the next "=" and into a field of its width.
  if (!RecordTreeText(record, kEquals, inf::kLongTextWidth, text)) return false;
  text->append(inf::kAudioClose).append(inf::kLineEnd);
  return true;
}

bool CProjectFileWriter::WriteCatalogInfo(IProjectFileSource* source, std::u16string_view path, TextStream& out) {
  // Not tested for null here: WriteProjectSettings ran before and refused a project without
  // attributes.
  IAttributeContainer* layout = source->LayoutAttributes();
  // The list's path: the file's own path with the extension of its file name replaced.
  std::u16string list(path);
  const size_t slash = list.rfind(u'\\');
  const size_t dot = list.rfind(u'.');
  // Only a dot after the last backslash begins an extension. "C:\a\disc.inf" is cut to
  // "C:\a\disc", while in "C:\my.files\disc" the dot at 5 lies before the backslash at 11 and the
  // path stays whole.
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) list.resize(dot);
  list += inf::kCatalogListExtension;
  const size_t w = inf::kLongTextWidth;
  out.Put(SectionHeader(InfSectionTag::CatalogInfo));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Type), layout->GetLong(AttrCatalogType)));
  return Setting(out, key::Path, list, w) && Setting(out, key::Name, Text(layout, AttrCatalogName), w) &&
         Setting(out, key::Description, Text(layout, AttrCatalogDescription), w);
}

// The section is written for every project that reaches it, with zeros and an empty image path
// when there is no boot information. IsBootable comes from the file system's flag alone.
bool CProjectFileWriter::WriteBootInfo(IFileSystemObject* fs, TextStream& out) {
  const bool bootable = fs->GetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION);
  ULONG segment = 0, emulation = 0, sectors = 0;
  std::u16string image;
  InterfacePtr<IBootInfo> boot;
  if (bootable && fs->GetBootInfo(boot.Put()) == BO_OK && boot) {
    segment = boot->GetLong(ATTR_LOAD_SEGMENT);
    emulation = boot->GetLong(ATTR_EMULATION_TYPE);
    sectors = boot->GetLong(ATTR_SECTOR_COUNT);
    image = Text(boot.Get(), ATTR_FILE_NAME);
  }
  out.Put(SectionHeader(InfSectionTag::BootInfo));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::LoadSegment), segment));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::Emulation), emulation));
  if (!Setting(out, key::BootImagePath, image, inf::kPathWidth)) return false;
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::HDSectorCount), sectors));
  return out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::IsBootable), bootable ? 1 : 0));
}

// Written with encryption off as well, so the switch is stated as 0 and not left out. The
// disguised-names value follows its own flag, independent of encryption.
bool CProjectFileWriter::WriteCryptInfo(IProjectFileSource* source, TextStream& out) {
  const ULONG flags = source->FeatureFlags();
  out.Put(SectionHeader(InfSectionTag::CryptInfo));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Encryption), (flags & kFeatureEncrypt) ? 1 : 0));
  if (!Setting(out, key::Provider, Text(source->LayoutAttributes(), AttrCipherProvider), inf::kPathWidth)) return false;
  return out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Disguised), (flags & kFeatureDisguisedNames) ? 1 : 0));
}

bool CProjectFileWriter::WriteCompressionInfo(IProjectFileSource* source, TextStream& out) {
  out.Put(SectionHeader(InfSectionTag::CompressionInfo));
  return out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Compression),
                               (source->FeatureFlags() & kFeatureCompress) ? 1 : 0));
}

bool CProjectFileWriter::WriteBackupInfo(IProjectFileSource* source, TextStream& out) {
  // This test also serves WriteHistory, which uses the same values without testing them.
  const ProjectBackupValues* backup = source->Backup();
  if (!backup) return Fail(u"the project is no backup");
  const size_t w = inf::kLongTextWidth;
  out.Put(SectionHeader(InfSectionTag::BackUpInfo));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::BackupVersion), backup->sessionNumber));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::CurrentBackupType), backup->backupType));
  // The count is that of the folder list which the first-level block is written from in other
  // modes.
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::FirstLevels), static_cast<ULONG>(backup->firstLevel.size())));
  if (!Setting(out, key::Description, backup->description, w)) return false;
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::RemainingSpace), backup->remainingSpace));
  if (!Setting(out, key::ProjectName, Text(source->LayoutAttributes(), ATTR_BACKUP_NAME), w) ||
      !Setting(out, key::ProjectId, backup->projectId, w))
    return false;
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::ContentType), backup->contentType));
  out.Put(plat::FormatW(form::SettingHex, std::u16string(key::NoSplitOverspan), backup->noSplitOverspan ? 1 : 0));
  if (!Setting(out, key::DefaultTargetDevice, backup->defaultTargetDevice, inf::kDeviceWidth)) return false;
  return out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Scheduled), backup->scheduled ? 1 : 0));
}

// May be called only for a project with backup values. The lines are gathered in one string, so a
// bad entry puts nothing of the history into the stream.
bool CProjectFileWriter::WriteHistory(IProjectFileSource* source, TextStream& out) {
  const ProjectBackupValues* backup = source->Backup();
  const ULONG flags = source->FeatureFlags();
  // Both flags are needed; disguised names without encryption leave the history lines plain.
  const bool enciphered = (flags & kFeatureEncrypt) && (flags & kFeatureDisguisedNames);
  std::u16string text = u"\r\n";
  text += inf::kHistoryOpen;
  text += inf::kLineEnd;
  ULONG number = 0;
  for (const InfHistoryEntry& entry : backup->history) {
    ++number;
    // Returns true when the value cannot be stored, the reverse of Check, so the tests below can
    // be joined with "or". It has then already set the error with the entry's number, counted from
    // 1.
    auto bad = [&](std::u16string_view what, std::u16string_view value, std::u16string_view forbidden, size_t width) {
      std::u16string why = Unstorable(value, forbidden, width);
      if (why.empty()) return false;
      Fail(plat::FormatW(u"history %u %s: %s", number, std::u16string(what), why));
      return true;
    };
    // The file path is cut only at a quote, the other texts at any delimiter. The hard-drive path
    // matters, and is tested, only for an entry marked as one.
    if (bad(u"file", entry.cInfPath, kQuote, inf::kPathWidth) ||
        bad(u"volume label", entry.cBaseVolumelabel, kDelimiters, inf::kPathWidth) ||
        bad(u"description", entry.cDescription, kDelimiters, inf::kLongTextWidth) ||
        (entry.bHardDrive && bad(u"hard-drive path", entry.cHardDrivePath, kDelimiters, inf::kPathWidth)))
      return false;
    text += inf::FormatHistoryLine(number, entry, enciphered);
    text += inf::kLineEnd;
  }
  text += inf::kHistoryClose;
  text += inf::kLineEnd;
  return out.Put(text);
}

bool CProjectFileWriter::WriteOverSpanInfo(IProjectFileSource* source, ULONG discNumber, TextStream& out) {
  std::u16string label;
  LONG count = 0;
  if (m_owner) {
    label = m_owner->discVolumeLabel;
    // With an owner the count is known on the last disc alone, where it equals the disc's own
    // number: disc 3 of 3 gives 3, while discs 1 and 2 give -1.
    count = m_owner->lastDisc ? static_cast<LONG>(discNumber) : -1;
  } else {
    label = source->DiscVolumeLabel(discNumber).value_or(u"");
    // Without an owner the source knows the number of discs, so each disc's file gets the real
    // count.
    count = static_cast<LONG>(source->DiscProjectCount());
  }
  out.Put(SectionHeader(InfSectionTag::OverSpanInfo));
  if (!Setting(out, key::VolumeLabel, label, inf::kPathWidth)) return false;
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Disc), discNumber));
  return out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::DiscCount), count));
}

bool CProjectFileWriter::WriteSplitSection(ULONG number, const SpanFileRecord& record, ULONGLONG size, ULONGLONG chunk,
                                           ULONG part, ULONG lastDisc, std::u16string_view next,
                                           std::u16string_view first, TextStream& out) {
  // The reader knows two split-file sections; a third header would end its reading.
  if (number > 2) return Fail(u"more than two split files on one disc cannot be recorded");
  // Each part is tested against the same width below, but the two also have to fit together, with
  // one character between them and the terminator. Together they may have at most kPathWidth - 2
  // characters.
  if (record.layoutPath.size() + record.targetName.size() + 1 >= inf::kPathWidth)
    return Fail(plat::FormatW(u"split file \"%s\": its disc path is longer than the file holds", record.targetName));
  out.Put(u"\r\n" + plat::FormatW(inf::kSplitFileHeaderForm, number) + u"\r\n");
  // The source name and path have no length bound; only control characters are refused in them.
  if (!Setting(out, key::FileName, record.sourceName, 0) || !Setting(out, key::FilePath, record.sourcePath, 0) ||
      !Setting(out, key::CDFile, record.targetName, inf::kPathWidth) ||
      !Setting(out, key::CDPath, record.layoutPath, inf::kPathWidth))
    return false;
  out.Put(plat::FormatW(form::SettingUnsigned64, std::u16string(key::Size), size));
  out.Put(plat::FormatW(form::SettingUnsigned64, std::u16string(key::ChunkSize), chunk));
  out.Put(plat::FormatW(form::SettingDecimal, std::u16string(key::Part), part));
  out.Put(plat::FormatW(form::SettingPair, std::u16string(key::Extents), record.firstDisc, lastDisc));
  return Setting(out, key::NextVolume, next, inf::kPathWidth) &&
         Setting(out, key::FirstVolume, first, inf::kFirstVolumeWidth);
}

// Describes the files split across this disc. With an owner they come from its two slots,
// otherwise from the source's span records, picked by disc number.
bool CProjectFileWriter::WriteSplitSections(IProjectFileSource* source, ULONG discNumber, TextStream& out) {
  if (m_owner) {
    // Disc labels of a spanned project end in "_" and two digits; the base is the rest.
    const std::u16string& label = m_owner->discVolumeLabel;
    // "BACKUP_02" has nine characters, so the base is the first six, "BACKUP". A label shorter
    // than three is kept whole, as the subtraction would wrap.
    const std::u16string base = label.size() >= 3 ? label.substr(0, label.size() - 3) : label;
    for (ULONG slot = 0; slot < 2; ++slot) {
      const SpanFileRecord* record = m_owner->splitSlots[slot];
      // The section number follows the slot, not the count of files: with only the second slot
      // filled, section 2 is written without a section 1.
      if (!record) continue;
      // The segments counted so far include the one on this disc. A file beginning on disc 2 with
      // 2 segments is on disc 3 now, so its next volume ends in "_04".
      const ULONG part = record->segmentCount;
      // The next disc follows the record's part on this one, counted from its first disc.
      const std::u16string next = record->lastDisc == kLastDiscUnknown
                                      ? base + plat::FormatW(u"_%02d", record->firstDisc + part)
                                      : std::u16string();
      const std::u16string first = base + plat::FormatW(u"_%02d", record->firstDisc);
      // The chunk size is that of the first segment, or 0 when no segment is recorded.
      const ULONGLONG chunk = record->segmentSizes.empty() ? 0 : record->segmentSizes.front();
      if (!WriteSplitSection(slot + 1, *record, record->totalSize, chunk, part, record->lastDisc, next, first, out))
        return false;
    }
    return true;
  }
  const std::vector<SpanFileRecord>* records = source->SpanRecords();
  if (!records) return true;
  ULONG number = 0;
  for (const SpanFileRecord& record : *records) {
    // Stopping here relies on the records being ordered by first disc; a later record with a
    // smaller first disc would be missed.
    if (record.firstDisc > discNumber) break;
    if (record.lastDisc < discNumber) continue;
    // On disc 4 a file that began on disc 2 is at part 3, and its chunk is segmentSizes[2].
    const ULONG part = discNumber - record.firstDisc + 1;
    ULONGLONG size = 0;
    // The file's size is the sum over all its segments, not just those written so far.
    for (ULONGLONG s : record.segmentSizes) size += s;
    const ULONGLONG chunk = part <= record.segmentSizes.size() ? record.segmentSizes[part - 1] : 0;
    // The file's last part names no next disc.
    const std::u16string next = discNumber < record.lastDisc ? source->DiscVolumeLabel(discNumber + 1).value_or(u"")
                                                             : std::u16string();
    const std::u16string first = source->DiscVolumeLabel(record.firstDisc).value_or(u"");
    // The number counts only the files that touch this disc. A third one is refused by
    // WriteSplitSection, which fails the whole write.
    if (!WriteSplitSection(++number, record, size, chunk, part, record.lastDisc, next, first, out)) return false;
  }
  return true;
}

// Writes the layout's opening, the first-level folders and the two tables, and leaves the layout
// open: the caller must go on with the tree and the closing line. The tables have to be complete
// by now.
bool CProjectFileWriter::WriteDiscLayout(const std::vector<FirstLevelDirEntry>* firstLevel, const LayoutTables& tables,
                                         TextStream& out) {
  std::u16string text = SectionHeader(InfSectionTag::DiscLayout);
  text += inf::kLayoutEmbedded;
  text += u"\r\n";
  text += inf::kLayoutOpen;
  text += u"\r\n\r\n";
  // A null pointer leaves the block out; an empty list writes it with no entries.
  if (firstLevel) {
    text += inf::kFirstLevelOpen;
    text += inf::kLineEnd;
    ULONG number = 0;
    for (const FirstLevelDirEntry& entry : *firstLevel) {
      ++number;
      // Both texts are bound by quotes and by the same width, so one loop tests them and names the
      // bad one.
      for (auto [what, value] : {std::pair<const char16_t*, const std::u16string*>{u"disk path", &entry.cDiskPath},
                                 {u"name", &entry.cCDName}}) {
        std::u16string why = Unstorable(*value, kQuote, inf::kPathWidth);
        if (!why.empty()) return Fail(plat::FormatW(u"first-level folder %u %s: %s", number, what, why));
      }
      text += plat::FormatW(form::FirstLevelEntry, number, entry.cDiskPath, entry.cCDName, entry.nHistoryIdx);
      text += inf::kLineEnd;
      for (const std::u16string& exclusion : entry.exclusions) {
        // Exclusions have no length bound, but a quote would end one early.
        std::u16string why = Unstorable(exclusion, kQuote, 0);
        if (!why.empty()) return Fail(plat::FormatW(u"first-level folder %u exclusion: %s", number, why));
        text += plat::FormatW(form::Exclusion, exclusion);
        text += inf::kLineEnd;
      }
    }
    text += inf::kFirstLevelClose;
    text += u"\r\n\r\n";
  }
  text += inf::kVolumeLabelOpen;
  text += inf::kLineEnd;
  // Put only after the first-level folders have passed their tests, so a refused one leaves
  // nothing of this section in the stream.
  if (!out.Put(text)) return false;
  ULONG number = 0;
  for (const std::u16string& label : tables.Labels()) {
    // Counting from 1 in list order gives the very number LabelNumber returned for this label.
    out.Put(plat::FormatW(form::VolumeLabelEntry, ++number, label));
    out.Put(inf::kLineEnd);
  }
  out.Put(form::kVolumeLabelCloseLines);
  out.Put(inf::kPathTableOpen);
  out.Put(inf::kLineEnd);
  // The path table has its own count from 1; the index in a tree record is this number, there in
  // hexadecimal.
  number = 0;
  for (const std::u16string& path : tables.Paths()) {
    out.Put(plat::FormatW(form::PathTableEntry, ++number, path));
    out.Put(inf::kLineEnd);
  }
  return out.Put(form::kPathTableCloseLines);
}

bool CProjectFileWriter::WriteTree(IProjectFileSource* source, IFileSystemObject* fs, bool withFirstLevel,
                                   bool skipTree, std::u16string_view path, TextStream& out) {
  // Filled by the records during the walk and written only afterwards, although the tables stand
  // before the tree in the file. The spool bridges this without keeping a large tree in memory.
  LayoutTables tables;
  inf::TreeSpool spool(path);
  if (!skipTree) {
    InterfacePtr<IFolderNode> root;
    if (fs->GetRootFolder(root.Put()) != BO_OK || !root) return Fail(u"the project has no root folder");
    const bool skipImported = withFirstLevel;
    // Depth first, without recursion: a folder's line, its files, then its folders.
    std::vector<InterfacePtr<IFolderNode>> stack;
    stack.push_back(root);
    std::u16string text;
    std::u16string error;
    while (!stack.empty()) {
      InterfacePtr<IFolderNode> folder = std::move(stack.back());
      stack.pop_back();
      // The root gets no line of its own. An imported folder loses its line in a session layout,
      // but its children are still visited, since new files may lie in it.
      if (folder.Get() != root.Get() && !(skipImported && folder->GetBool(ATTR_FILE_IS_IMPORTED))) {
        if (!WriteFolderMapping(text, folder.Get(), nullptr, &error)) return Fail(error);
      }
      std::vector<InterfacePtr<IFolderNode>> folders;
      // The children a batch at a time, with the values each node keeps, from the folder itself.
      constexpr ULONG kBatch = 256;
      LayoutChildEntry batch[kBatch];
      // Each call goes on where the last one ended. With full batches, 600 children come as 256,
      // 256 and 88, and the next call finds none and ends the loop.
      for (ULONG first = 0;;) {
        ULONG count = 0;
        if (folder->EnumChildren(first, kBatch, batch, &count) != BO_OK || count == 0) break;
        first += count;
        std::vector<InterfacePtr<ILayoutNode>> children(count);
        // The whole batch is taken over before any node is used, so a failure on an early child
        // still releases the later ones.
        for (ULONG i = 0; i < count; ++i) children[i].Attach(batch[i].node);
        for (ULONG i = 0; i < count; ++i) {
          ILayoutNode* child = children[i].Get();
          InterfacePtr<IFolderNode> sub;
          // Subfolders are set aside so that the folder's files follow its own line at once. A
          // node that does not answer as a folder is written as a file.
          if (batch[i].type == kNodeTypeFolder && sub.QueryFrom(child) == BO_OK) {
            folders.push_back(std::move(sub));
            continue;
          }
          // A node without other attributes cannot be an imported one, so it is not asked.
          if (skipImported && batch[i].otherAttributes && child->GetBool(ATTR_FILE_IS_IMPORTED)) continue;
          // The tree is written as if on one disc: no span, disc number 1 and no feature letters.
          if (!WriteTreeFileEntry(text, tables, child, nullptr, 1, nullptr, nullptr, &error, &batch[i])) return Fail(error);
        }
      }
      // Pushed in reverse, because the stack gives back the last one first. For subfolders A and
      // B, A is taken next, and all below A comes before B.
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(std::move(*it));
      // Gathering 65,536 units before each Append keeps the calls few. The test is made once per
      // folder, so a large folder can pass this size.
      if (text.size() >= (size_t{1} << 16)) {
        if (!spool.Append(text)) return Fail(plat::FormatW(u"the tree's scratch file failed (error %u)", spool.Error()));
        text.clear();
      }
    }
    if (!spool.Append(text)) return Fail(plat::FormatW(u"the tree's scratch file failed (error %u)", spool.Error()));
  }
  const ProjectBackupValues* backup = withFirstLevel ? source->Backup() : nullptr;
  // Static because WriteDiscLayout gets a pointer to it. A session layout without backup values
  // thus still has the first-level block, with no entries.
  static const std::vector<FirstLevelDirEntry> kNoFolders;
  if (!WriteDiscLayout(withFirstLevel ? (backup ? &backup->firstLevel : &kNoFolders) : nullptr, tables, out))
    return false;
  out.Put(form::kTreeOpenLine);
  // The tables are out by now, so the path numbers used in these records are already defined in
  // the file.
  if (!spool.CopyTo(out)) return Fail(plat::FormatW(u"the tree's scratch file failed (error %u)", spool.Error()));
  out.Put(form::kTreeCloseLines);
  // Closes the layout that WriteDiscLayout opened, and reports for the untested Puts before it.
  return out.Put(form::kLayoutCloseLine);
}

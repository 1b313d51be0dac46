// The feature run: the feature pass over the layout's tree, its hooks and naming, the layout
// text, the per-disc layout files, the layout writer's run and the clean-up at finish.
#include "backup/FeatureContainer.h"
#include "backup/TraverseFeatures.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"

namespace {
// Apply starts a run: it clears what the last run left, tries the password, makes a disc project
// and walks the layout's tree into it. For each copied node the walk calls back into the
// container, which renames the copy and appends an entry for the source node to m_text. After the
// walk, Apply either saves one layout file per disc or creates the writer that WriteFeatures
// executes, so WriteFeatures depends on an earlier Apply. OnFinish drops the text, the tables, the
// writer and the temporary files.
constexpr const char* kSource = "FeatureContainer";
constexpr const char* kWalkSource = "Traverse";
constexpr ULONG kSpecialFolderDepthA = 2;  // a backup's first two folder levels keep their names
constexpr ULONG kSpecialFolderDepthB = 3;
// Bytes a head buffer of the password check takes.
constexpr ULONG kCipherHeadBytes = 1024;

// An absent attribute and an empty one both come back as an empty string, and SetFileTargetName
// relies on that when it tests for a recovered name.
std::u16string Text(IAttributeContainer* node, ULONG id) { return ReadString(node, id).value_or(u""); }

HRESULT FileSystemOf(IProjectEngine* project, InterfacePtr<IFileSystemObject>& fileSystem) {
  InterfacePtr<IBoUnknown> engineObject;
  // An engine error is passed on as it is, while a missing object or one without the file system
  // interface becomes BO_E_NOTFOUND. On BO_OK the caller therefore holds a usable pointer.
  if (HRESULT hr = project->GetEngineObject(engineObject.Put()); hr != BO_OK) return hr;
  if (!engineObject || fileSystem.QueryFrom(engineObject) != BO_OK) return BO_E_NOTFOUND;
  return BO_OK;
}

// A folder's disc path as a split file's record names it: no closing "\", empty at the root.
std::u16string DiscFolderPath(IAttributeContainer* folder) {
  // A null folder gives an empty path, just as the root does. "\Music\Live\" becomes
  // "\Music\Live", and "\" becomes "".
  std::u16string path = folder ? Text(folder, ATTR_LONG_LAYOUT_PATH_NAME) : std::u16string();
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path;
}
}  // namespace

// --- the walk ---

HRESULT Traverse_Features::fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) {
  const ULONG flags = m_container.Flags();
  if (flags & kFeatureSpan) {
    if (HRESULT hr = m_container.SpanEnterFolder(m_stack); hr != BO_OK) {
      LogCheckFailure(kWalkSource);
      m_stack.emplace_back();  // no place for the folder's children
      return hr;
    }
  }
  if (HRESULT hr = Traverse_CopyTree::fn_folder_preprocess(parent, folder, index, user); hr != BO_OK) {
    LogCheckFailure(kWalkSource);
    return hr;
  }
  // m_lastFolder is the copy the base call has just made. The naming below changes this copy,
  // while the text entry is still written for the source folder.
  InterfacePtr<ILayoutNode> made;
  made.QueryFrom(m_lastFolder.Get());
  HRESULT result = BO_OK;
  std::u16string name;
  // Comparing with the whole mask requires both flags, so encryption without disguised names
  // leaves folder names alone. Hiding takes precedence over short names. The path is read back
  // after the rename, because the entry must carry the name as it now stands.
  if (made && (flags & (kFeatureEncrypt | kFeatureDisguisedNames)) == (kFeatureEncrypt | kFeatureDisguisedNames)) {
    result = m_container.SetFolderHiddenName(made.Get(), index, StackDepth());
    name = Text(made.Get(), ATTR_LONG_LAYOUT_PATH_NAME);
  } else if (made && (flags & (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) ==
                         (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) {
    result = m_container.UseShortNameAsLongName(made.Get(), StackDepth());
    name = Text(made.Get(), ATTR_LONG_LAYOUT_PATH_NAME);
  }
  // The entry is written even when the naming failed, and the naming error is still the one
  // returned. An empty name is passed as null, meaning no replacement.
  if (m_container.HasFileFeature()) {
    HRESULT hr = m_container.AddFolderEntry(folder, name.empty() ? nullptr : name.c_str());
    if (result == BO_OK) result = hr;
  }
  return result;
}

HRESULT Traverse_Features::fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) {
  const ULONG flags = m_container.Flags();
  InterfacePtr<ILayoutNode> node(file);
  bool split = false;
  if (flags & kFeatureSpan) {
    InterfacePtr<ILayoutNode> fragment;
    if (HRESULT hr = m_container.SpanFile(file, m_stack, fragment.Put(), index); hr != BO_OK) {
      LogCheckFailure(kWalkSource);
      return hr;
    }
    // From here on the fragment stands in for the file in the copy step, but AddFileEntry further
    // down still gets the original file together with the split flag.
    if (fragment) {
      // A fragment numbered 0 is the whole file, moved: no split file.
      split = fragment->GetLong(ATTR_FILE_FRAGMENT_NUMBER) != 0;
      node = fragment;
    }
  }
  if (HRESULT hr = Traverse_CopyTree::fn_file(folder, node.Get(), index, user); hr != BO_OK) {
    LogCheckFailure(kWalkSource);
    return hr;
  }
  ILayoutNode* copy = m_lastFile.Get();
  HRESULT result = BO_OK;
  if (flags & kFeatureCachedSources) result = m_container.UseCachedSource(node.Get(), copy);
  std::u16string name;
  HRESULT named = BO_OK;
  // With compression and encryption both on, this first branch wins: SetFileTargetName deals with
  // both flags itself and picks the joint suffix. The second branch is for encryption without
  // compression, where SetCryptName also attaches the cipher stream.
  if ((flags & kFeatureCompress) ||
      (flags & (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) ==
          (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) {
    named = m_container.SetFileTargetName(copy, &name, index, false);
  } else if (flags & kFeatureEncrypt) {
    named = m_container.SetCryptName(copy, &name, index, false, true);
  }
  if (result == BO_OK) result = named;
  if (m_container.HasFileFeature()) {
    // This has to come before AddFileEntry, which copies the stored path into the span record of a
    // split file.
    m_container.SetEntryFolderPath(DiscFolderPath(m_stack.back().Get()));
    HRESULT hr = m_container.AddFileEntry(file, split, name.empty() ? nullptr : name.c_str());
    if (result == BO_OK) result = hr;
  }
  return result;
}

// --- the run ---

HRESULT CFeatureContainer::Apply() {
  if (!m_owner) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  // The state of an earlier run is dropped first, including its temporary layout files. Otherwise
  // old entries would mix with the new text, and the old files would lose their place in
  // m_layoutFiles without being deleted.
  m_error.clear();
  m_hasText = false;
  m_text = {};
  m_tables.Clear();
  m_textBytes = 0;
  RemoveDiscLayoutFiles();
  const ULONG flags = Flags();

  // A password the cipher refuses ends the run before anything is copied.
  if (flags & kFeatureEncrypt) {
    if (!m_cryptographor) m_cryptographor = std::make_unique<CCryptographor>();
    m_cryptographor->SetPassword(Password());
    m_owner->SetLayoutString(AttrCipherProvider, kOwnCipherProviderName);
    if (!m_cryptographor->SelectProviderByName(kOwnCipherProviderName)) {
      LogCheckFailure(kSource);
      return BO_E_BUSY;
    }
    // This is a trial start: the head it produces is thrown away, and what counts is whether the
    // cipher accepts the password. Reset follows on success and on failure alike, so the trial is
    // not left open when the walk attaches its streams.
    std::vector<BYTE> head(kCipherHeadBytes);
    ULONG size = 0;
    const bool usable = m_cryptographor->StartEncrypt(head.data(), kCipherHeadBytes, &size);
    m_cryptographor->Reset();
    if (!usable) {
      m_error = u"the password is refused by the cipher";
      LogCheckFailure(kSource);
      return CRYPT_E_BADPASSWORD;
    }
  }

  InterfacePtr<IProjectEngine> clone;
  if (HRESULT hr = CreateDiscProject(clone.Put()); hr != BO_OK) return hr;
  // The distributor has to know the project and the capacity before the walk, because the walk's
  // folder and file hooks ask it where things go.
  if ((flags & kFeatureSpan) && m_distributor) {
    if (HRESULT hr = m_distributor->SpanDistribute(clone.Get(), m_owner->FeatureCapacity()); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  // The result is held back until the validation flag has been copied, so the disc projects get
  // the flag even when the walk failed or was cancelled. If the layout's file system can't be had,
  // the flag is set to false.
  HRESULT result = RunFeatureWalk(clone.Get());
  // The per-disc projects validate as the layout's project did before this run.
  for (const auto& project : m_owner->DiscProjects()) {
    InterfacePtr<IFileSystemObject> fileSystem;
    if (project && FileSystemOf(project.Get(), fileSystem) == BO_OK) {
      InterfacePtr<IFileSystemObject> layoutFileSystem;
      m_owner->GetFeatureFileSystem(layoutFileSystem.Put());
      fileSystem->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING,
                          layoutFileSystem && layoutFileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING));
    }
  }
  if (result != BO_OK) return result;

  if (!HasWriteFeature()) {
    // The engine writes each per-disc project; each gets its layout file.
    return HasFileFeature() ? SaveDiscLayoutFiles() : BO_OK;
  }
  // A writer that already exists is kept, and OnFinish is what releases it. A new one is built on
  // the first disc project, hence the check for an empty list.
  if (!m_writer) {
    const auto projects = m_owner->DiscProjects();
    if (projects.empty()) return BO_E_NOTREADY;
    if (HRESULT hr = m_owner->CreateLayoutWriter(projects.front().Get(), Flags(), &m_writer); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  return BO_OK;
}

HRESULT CFeatureContainer::RunFeatureWalk(IProjectEngine* clone) {
  InterfacePtr<IFileSystemObject> destination;
  InterfacePtr<IFolderNode> destinationRoot;
  InterfacePtr<IFileSystemObject> source;
  InterfacePtr<IFolderNode> sourceRoot;
  if (HRESULT hr = FileSystemOf(clone, destination); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  // Success with a null root is turned into BO_E_NOTFOUND, since the walk needs a real folder. The
  // source side below is checked the same way.
  if (HRESULT hr = destination->GetRootFolder(destinationRoot.Put()); hr != BO_OK || !destinationRoot) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTFOUND;
  }
  if (HRESULT hr = m_owner->GetFeatureFileSystem(source.Put()); hr != BO_OK || !source) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTFOUND;
  }
  if (HRESULT hr = source->GetRootFolder(sourceRoot.Put()); hr != BO_OK || !sourceRoot) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTFOUND;
  }
  // The removal runs before the items are counted and walked, so both see the tree as it is
  // afterwards. Setting m_hasText switches on AddFolderEntry and AddFileEntry, which otherwise
  // return BO_OK without writing.
  if (HasFileFeature()) {
    if (HRESULT hr = m_owner->RemoveRestoreToolEntries(); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
    m_hasText = true;
  }
  // The progress total counts files and folders alike: 120 files in 8 folders give 128 items.
  const ULONG items = source->GetLong(ATTR_FILE_COUNT) + source->GetLong(ATTR_FOLDER_COUNT);
  Traverse_Features walk(*this, destinationRoot.Get(), &m_owner->FeatureProgress(), items);
  InterfacePtr<ILayoutNode> rootNode;
  rootNode.QueryFrom(sourceRoot.Get());
  const HRESULT walked = walk.TraverseChildren(nullptr, rootNode.Get(), 0, 0);
  // The order matters: a cancel is reported as such even if the walk also returned an error.
  // FirstError comes last and catches a failure that the walk noted but did not return.
  if (walk.GetStopCode() == kTraverseStopCancelled) return BO_E_CANCELLED;
  if (walked != BO_OK) return walked;
  if (walk.FirstError() != BO_OK) return walk.FirstError();
  if (m_hasText) {
    m_text.pathTable = m_tables.Paths();
    m_text.volumeLabels = m_tables.Labels();
    // Sizes are in bytes at two per UTF-16 unit, with nothing added for line ends. A tree text of
    // 100 units and one path line of 20 give 240.
    m_textBytes = static_cast<ULONG>(m_text.treeText.size() * sizeof(char16_t));
    for (const auto& line : m_text.pathTable) m_textBytes += static_cast<ULONG>(line.size() * sizeof(char16_t));
    for (const auto& line : m_text.volumeLabels) m_textBytes += static_cast<ULONG>(line.size() * sizeof(char16_t));
  }
  return BO_OK;
}

// Returns how many blocks the worst disc is over capacity, not the sum over the discs. With a
// capacity of 1000 and needs of 900, 1040 and 1015 the result is 40. Zero also comes back when
// spanning is off, when a write feature is on or when the capacity is unknown.
ULONG CFeatureContainer::DiscOverflow() {
  const ULONG capacity = m_owner ? m_owner->FeatureCapacity() : 0;
  if (!(Flags() & kFeatureSpan) || HasWriteFeature() || capacity == 0) return 0;
  ULONGLONG over = 0;
  for (const auto& project : m_owner->DiscProjects()) {
    InterfacePtr<IFileSystemObject> fileSystem;
    if (!project || FileSystemOf(project.Get(), fileSystem) != BO_OK) continue;
    // Widening the first operand makes the addition 64-bit, so a large project plus its overhead
    // can't wrap round and look small.
    const ULONGLONG need = ULONGLONG(fileSystem->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS)) +
                           fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT);
    if (need > capacity) over = std::max(over, need - capacity);
  }
  return ULONG(std::min<ULONGLONG>(over, 0xFFFFFFFFu));
}

HRESULT CFeatureContainer::SaveDiscLayoutFiles() {
  HRESULT result = BO_OK;
  const auto projects = m_owner->DiscProjects();
  const std::u16string folder = plat::ToWindowsPath(plat::TempFolder());
  // A failed disc doesn't stop the loop; the others still get their files and the call returns
  // BO_E_BUSY at the end.
  for (ULONG i = 0; i < projects.size(); ++i) {
    InterfacePtr<IFileSystemObject> fileSystem;
    std::u16string path;
    if (FileSystemOf(projects[i].Get(), fileSystem) != BO_OK ||
        plat::CreateTempFileW(folder, "tm-layout-", &path) != 0) {
      LogCheckFailure(kSource);
      result = BO_E_BUSY;
      continue;
    }
    if (!m_owner->SaveLayoutFile(fileSystem.Get(), i, path)) {
      LogCheckFailure(kSource);
      // The path has not been recorded yet, so RemoveDiscLayoutFiles would not find this file
      // later.
      plat::DeleteFileW(path);
      result = BO_E_BUSY;
      continue;
    }
    // The index is the disc's place in the project list. If disc 1 fails and disc 2 succeeds, the
    // resize leaves an empty string in slot 1, which the removal skips. If the last disc fails,
    // the list is shorter than the number of discs.
    m_layoutFiles.resize(i + 1);
    m_layoutFiles[i] = path;
  }
  return result;
}

void CFeatureContainer::RemoveDiscLayoutFiles() {
  for (const auto& path : m_layoutFiles) {
    if (!path.empty()) plat::DeleteFileW(path);
  }
  m_layoutFiles.clear();
}

HRESULT CFeatureContainer::WriteFeatures(bool reburn) {
  if (!m_writer || !m_owner) return BO_E_NOTREADY;
  CLayoutProgress& progress = m_owner->FeatureProgress();
  const bool hardDrive = (Flags() & kFeatureBackupToHardDrive) != 0;
  IProjectEngine* layout = m_owner->FeatureProject();
  if (hardDrive) {
    if (IProgress* object = progress.ProgressObject())
      object->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, progress.PartialIndex());
    progress.SetupLevels(layout, kProgressModeFeatures, Flags());
  } else {
    progress.SetProgress(kProgressComplete, 0);
    progress.SetTotalLength(0);
  }
  const auto projects = m_owner->DiscProjects();
  // The settings are taken from the layout project right before the writer runs, so a change made
  // after Apply still counts. Only the first disc project receives them.
  if (!projects.empty() && layout) {
    for (ULONG id : {ATTR_QUERY_FOR_REPEAT_WRITE_AFTER_ERROR, ATTR_SERIALIZE_ACCESS_TO_WRITE_MEDIA_CHECK,
                     ATTR_PERFORM_TEST_WRITE})
      projects.front()->SetBool(id, layout->GetBool(id));
  }
  const HRESULT hr = m_writer->Execute(progress, reburn);
  // On a hard drive run, a refused final progress step means cancelled, and it replaces whatever
  // the writer returned.
  if (hardDrive && !progress.SetProgress(kProgressComplete, 0)) return BO_E_CANCELLED;
  return hr;
}

void CFeatureContainer::OnFinish() {
  m_hasText = false;
  m_text = {};
  m_tables.Clear();
  m_textBytes = 0;
  // Without a writer, WriteFeatures returns BO_E_NOTREADY until another Apply creates one.
  m_writer.reset();
  RemoveDiscLayoutFiles();
  m_validationToggled = false;
}

// --- hooks ---

bool CFeatureContainer::IsImportedInBackup(ILayoutNode* node) const {
  // The node is used unchecked, so callers test it for null first.
  return (Flags() & kFeatureBackupLayout) && node->GetBool(ATTR_FILE_IS_IMPORTED);
}

HRESULT CFeatureContainer::SpanEnterFolder(SpanFolderStack& stack) {
  // With no distributor the hook reports success, and the walk goes on as if nothing were spanned.
  return m_distributor ? m_distributor->SpanEnterFolder(stack) : BO_OK;
}

HRESULT CFeatureContainer::SpanFile(ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment, ULONG index) {
  // Cleared up front, so a null fragment tells fn_file to go on with the file itself.
  if (fragment) *fragment = nullptr;
  return m_distributor ? m_distributor->SpanFile(file, stack, fragment, index) : BO_OK;
}

HRESULT CFeatureContainer::AddFolderEntry(ILayoutNode* folder, const char16_t* name) {
  if (!m_hasText || !folder || IsImportedInBackup(folder)) return BO_OK;
  std::u16string error;
  if (!CProjectFileWriter::WriteFolderMapping(m_text.treeText, folder, name, &error)) {
    // The first message is kept, so later failures in the same run don't hide the cause.
    if (m_error.empty()) m_error = error;
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  return BO_OK;
}

HRESULT CFeatureContainer::AddFileEntry(ILayoutNode* file, bool split, const char16_t* name) {
  if (!m_hasText || !file || IsImportedInBackup(file)) return BO_OK;
  SpanFileRecord* span = nullptr;
  CSpanDistributor* distributor = Distributor();
  // The last record is taken as this file's own. That holds as long as the entry is written before
  // the next file goes through SpanFile, which is the order fn_file keeps.
  if (split && distributor && !distributor->SpanRecords().empty()) {
    span = &distributor->SpanRecords().back();
    if (name) span->targetName = name;
    // The reader joins the record's path and name into the file's path on the disc.
    span->layoutPath = m_entryFolderPath;
  }
  // Without a distributor all files are on disc 1. A split file passes 0 along with its span
  // record, and a whole file passes the distributor's current disc.
  const ULONG disc = !distributor ? 1 : span ? 0 : distributor->CurrentDisc();
  const TreeEntryFeatures features{Flags(), HasWriteFeature()};
  std::u16string error;
  if (!CProjectFileWriter::WriteTreeFileEntry(m_text.treeText, m_tables, file, span, disc, name, &features, &error)) {
    if (m_error.empty()) m_error = error;
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  return BO_OK;
}

HRESULT CFeatureContainer::SetCryptName(ILayoutNode* node, std::u16string* name, ULONG index, bool keepName,
                                        bool rename) {
  if (!node || !m_cryptographor || !m_cryptographor->AttachEncryptStream(node, kNodeKindFile)) {
    if (m_error.empty() && node) m_error = u"no cipher stream for \"" + Text(node, ATTR_LONG_NAME) + u"\"";
    LogCheckFailure(kSource);
    return BO_E_BUSY;
  }
  // The cipher stream is already attached here, so an imported file in a backup gets the stream
  // but keeps its name. The caller's name stays untouched, and its entry is then written without a
  // replacement.
  if (IsImportedInBackup(node) || !rename) return BO_OK;
  std::u16string made;
  const bool ok = (Flags() & kFeatureDisguisedNames)
                      ? m_cryptographor->MakeHiddenName(node, kNodeKindFile, index, &made, keepName, false)
                      : m_cryptographor->AppendCryptExtension(node, &made);
  if (!ok) {
    LogCheckFailure(kSource);
    return BO_E_BUSY;
  }
  if (name) *name = made;
  return BO_OK;
}

HRESULT CFeatureContainer::SetFileTargetName(ILayoutNode* node, std::u16string* name, ULONG index, bool keepName) {
  if (!node) return BO_E_INVALIDARG;
  if (IsImportedInBackup(node)) return BO_OK;
  // An imported file keeps the name it has on the disc (its bytes have no stream head), unless
  // its name came from a layout file: then the disc holds its stream under a feature name, and
  // the recovered name (the name recovery notes the file's original source name) is hidden
  // again, or an appended session would show every carried name in clear.
  if (node->GetBool(ATTR_FILE_IS_IMPORTED) && Text(node, AttrOriginalName).empty() &&
      Text(node, ATTR_ORIGINAL_SOURCE_NAME).empty())
    return BO_OK;
  const ULONG flags = Flags();
  // The base name is settled first and the suffix added after it, so the suffix stays readable
  // even behind a hidden name. With short names and compression, "REPORT~1.TXT" ends up as
  // "REPORT~1.TXT.$CP".
  if ((flags & (kFeatureEncrypt | kFeatureDisguisedNames)) == (kFeatureEncrypt | kFeatureDisguisedNames)) {
    std::u16string made;
    if (!m_cryptographor || !m_cryptographor->MakeHiddenName(node, kNodeKindFile, index, &made, keepName, true)) {
      LogCheckFailure(kSource);
      return BO_E_BUSY;
    }
  } else if ((flags & (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) ==
             (kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureShortNamesAsLong)) {
    node->SetString(ATTR_LONG_NAME, Text(node, ATTR_SHORT_NAME).c_str());
  }
  AppendFeatureSuffix(node);
  // Read back from the node so that the caller gets the finished name, suffix included.
  if (name) *name = Text(node, ATTR_LONG_NAME);
  return BO_OK;
}

void CFeatureContainer::AppendFeatureSuffix(ILayoutNode* node) {
  const ULONG flags = Flags();
  const char16_t* suffix = nullptr;
  // The joint case must be tested first, or a file with both features would get the suffix for
  // encryption alone.
  if ((flags & kFeatureCompress) && (flags & kFeatureEncrypt)) {
    suffix = u".$CX";
  } else if (flags & kFeatureEncrypt) {
    suffix = u".$CR";
  } else if (flags & kFeatureCompress) {
    suffix = u".$CP";
  }
  if (suffix) node->SetString(ATTR_LONG_NAME, (Text(node, ATTR_LONG_NAME) + suffix).c_str());
}

HRESULT CFeatureContainer::SetFolderHiddenName(ILayoutNode* folder, ULONG index, ULONG depth) {
  if (!(Flags() & kFeatureDisguisedNames) || !folder) return BO_OK;
  // In a backup, imported folders and those at depths 2 and 3 stay readable. In other layouts the
  // depth plays no part, and folders at these levels are hidden too.
  if ((Flags() & kFeatureBackupLayout) &&
      (folder->GetBool(ATTR_FILE_IS_IMPORTED) || depth == kSpecialFolderDepthA || depth == kSpecialFolderDepthB))
    return BO_OK;
  std::u16string made;
  if (!m_cryptographor || !m_cryptographor->MakeHiddenName(folder, kNodeKindFolder, index, &made, false, false)) {
    LogCheckFailure(kSource);
    return BO_E_BUSY;
  }
  return BO_OK;
}

HRESULT CFeatureContainer::UseShortNameAsLongName(ILayoutNode* folder, ULONG depth) {
  // The same two levels are left out here without a flag test, because fn_folder_preprocess calls
  // this for backups to hard drive only.
  if (!folder || depth == kSpecialFolderDepthA || depth == kSpecialFolderDepthB) return BO_OK;
  return folder->SetString(ATTR_LONG_NAME, Text(folder, ATTR_SHORT_NAME).c_str());
}

/*
 * Holds the file-system side of a data project: it owns the root of the layout tree, answers
 * counts and sizes live from it, and applies the name rules and the file filter. Initialize has to
 * succeed before any call that uses the root. Validation and import are packed as work for
 * StartOperation, which runs it on a thread, hands the caller a progress object and keeps the
 * thread for the destructor to join. Most settings are stored attributes; m_mutex guards the
 * patterns, the ISO settings, the imported session and the thread list.
 */
#include "FileSystemObject.h"

#include "DataSession.h"

#include <algorithm>

#include "platform/Files.h"
#include "SourceFileInfo.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "EngineObject.h"

namespace {

constexpr size_t kMaxNameLength = 255;
// "Do a file access test during ValidateLayout"

std::mutex& ImporterLock() {
  static std::mutex lock;
  return lock;
}
// Read and replaced only under ImporterLock. Being a function-local static, it exists from the
// first call on, whatever the order of static initialisation.
SessionImporter& Importer() {
  static SessionImporter importer;
  return importer;
}

bool IsForbidden(char16_t c) {
  return c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
         c == u'>' || c == u'|';
}

}  // namespace

bool EngineNameIsValid(std::u16string_view name) {
  // The length counts UTF-16 units, so a character outside the basic plane counts as two.
  if (name.empty() || name.size() > kMaxNameLength || name == u"." || name == u"..") return false;
  return std::none_of(name.begin(), name.end(), IsForbidden);
}

// The result always passes EngineNameIsValid: the name is cut first, then each forbidden character
// becomes an underscore, so "a:b?" gives "a_b_". Different names can give the same result ("a:b"
// and "a?b"), so uniqueness is left to the caller.
std::u16string EngineMakeValidName(std::u16string_view name) {
  std::u16string valid(name.substr(0, std::min(name.size(), kMaxNameLength)));
  for (char16_t& c : valid) {
    if (IsForbidden(c)) c = u'_';
  }
  if (valid.empty() || valid == u"." || valid == u"..") valid = u"_";
  return valid;
}

bool EnginePatternMatches(std::u16string_view pattern, std::u16string_view name) {
  if (!pattern.empty() && pattern[0] == u'.') {
    // Only the part after the last dot is compared: ".gz" matches "a.tar.gz", but ".tar.gz" does
    // not, because the extension there is "gz". A name without a dot is compared as an empty
    // extension.
    size_t dot = name.rfind(u'.');
    std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
    return plat::MatchesFileName(pattern.substr(1), extension);
  }
  return plat::MatchesFileName(pattern, name);
}

void SetSessionImporter(SessionImporter importer) {
  std::lock_guard<std::mutex> guard(ImporterLock());
  Importer() = std::move(importer);
}

CFileSystemObject::CFileSystemObject() = default;

CFileSystemObject::~CFileSystemObject() {
  // Running work uses the tree, so it has to end before the root is released. No cancel is
  // requested here, so destruction lasts as long as the slowest operation still running.
  JoinOperations();
  if (m_root) {
    // Clients may hold nodes longer than this object lives, and the tree was made with a plain
    // pointer to it, so the tree is detached from its owner before the root reference goes.
    CLayoutNode::ReleaseOwner(m_root->Tree());
    m_root->Release();
  }
}

HRESULT CFileSystemObject::Initialize() {
  InterfacePtr<CBootInfo> boot;
  // Each failure returns with m_root still null, which the destructor tests for.
  if (HRESULT hr = MakeObject<CBootInfo>(boot.Put()); hr != BO_OK) return hr;
  m_root = CLayoutNode::CreateRoot(this);
  if (!m_root) return BO_E_OUTOFMEMORY;
  m_bootInfo = boot;
  AddInterface(IBootInfo::kIid, boot.Get(), true);
  SetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT, true);
  SetLong(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME, ATTR_LONG_NAME);
  return BO_OK;
}

ULONG CFileSystemObject::GetLong(ULONG id) {
  if (id == ATTR_FILE_COUNT || id == ATTR_FOLDER_COUNT) {
    ULONG files = 0, folders = 0;
    GetNodeCounts(&files, &folders);
    return id == ATTR_FILE_COUNT ? files : folders;
  }
  if (id == ATTR_PROJECT_SIZE_IN_BLOCKS) return SizeInBlocks();
  if (id == ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT) {
    // A stored value other than 0 wins over the estimate, and storing 0 brings the estimate back.
    // The base class is named because a plain GetLong would call this override again without end.
    ULONG stored = CAttributeForwarder::GetLong(id);
    return stored ? stored : OverheadInBlocks();
  }
  return CAttributeForwarder::GetLong(id);
}

ULONG CFileSystemObject::SizeInBlocks() {
  // Every file in whole blocks, one block per folder and the root.
  std::lock_guard<std::recursive_mutex> guard(m_root->Tree()->lock);
  // Starts at 1 for the root.
  ULONGLONG blocks = 1;
  // Plain pointers are enough here because the tree lock is held for the whole walk, and an
  // explicit stack keeps deep trees off the call stack.
  std::vector<const CLayoutNode*> pending{m_root};
  while (!pending.empty()) {
    const CLayoutNode* folder = pending.back();
    pending.pop_back();
    for (const InterfacePtr<CLayoutNode>& held : folder->Children()) {
      CLayoutNode* child = held.Get();
      if (child->IsFolder()) {
        ++blocks;
        pending.push_back(child);
      } else {
        // Rounds up: with 2048-byte blocks, a file of 2049 bytes counts as 2 blocks and an empty
        // file as 0.
        blocks += (child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT) + kDataBlockBytes - 1) / kDataBlockBytes;
      }
    }
  }
  // The sum is 64-bit and is capped at the largest ULONG, so a huge tree cannot wrap round to a
  // small size.
  return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(blocks);
}

HRESULT CFileSystemObject::GetRootFolder(IFolderNode** root) {
  if (!root) return BO_E_INVALIDARG;
  *root = m_root;
  // The caller gets a reference of its own and has to release it.
  m_root->AddRef();
  return BO_OK;
}

HRESULT CFileSystemObject::CancelLoad() {
  // What a cancelled load left stays; the counts are live, so nothing needs mending.
  return BO_OK;
}

HRESULT CFileSystemObject::SelectFileSystem(ULONG kind) {
  if (kind > kFileSystemUdf) return BO_E_INVALIDARG;
  CAttributeForwarder::SetLong(ATTR_FILE_SYSTEM_TYPE, kind);
  return BO_OK;
}

ULONG CFileSystemObject::OverheadInBlocks() {
  // What the engine's ISO 9660 + Joliet writer takes for this tree at most (it sizes the
  // file-system track that a disc writer reserves), with room for the few special files a
  // writer adds to the root.
  ULONG isoLevel;
  {
    // The level is copied in a scope of its own because the estimate works on the tree. The lock
    // order is tree first, then m_mutex, so m_mutex must not be held across that call.
    std::lock_guard<std::mutex> guard(m_mutex);
    isoLevel = m_isoLevel;
  }
  return EstimateFileSystemBlocks(m_root, static_cast<int>(isoLevel), kSpecialFileEntries);
}

// Runs work on a new thread and hands out its progress object with one reference for the caller.
// On failure the out pointer is not touched, so callers clear it beforehand.
HRESULT CFileSystemObject::StartOperation(std::function<HRESULT(CProgress*)> work, IProgress** operation) {
  InterfacePtr<CProgress> progress;
  HRESULT hr = MakeObject<CProgress>(progress.Put());
  if (hr != BO_OK) return hr;
  // Begun before the thread starts, so the work cannot finish an operation that has not begun.
  progress->Begin();
  // The lambda holds a reference to the progress object, so it outlives a caller who releases it
  // early.
  auto thread = plat::Thread::Start([progress, work]() -> DWORD {
    HRESULT result = work(progress.Get());
    progress->Finish(result);
    return result;
  });
  if (!thread) {
    progress->Finish(BO_E_THREAD);
    return BO_E_THREAD;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Operations that have ended are joined here, so the list stays short.
    std::erase_if(m_operations, [](const std::unique_ptr<plat::Thread>& t) {
      // A wait of 0 only polls: threads still running stay in the list, and the ended ones are
      // dropped without blocking.
      return t->Wait(0) == plat::WaitResult::Signaled;
    });
    m_operations.push_back(std::move(thread));
  }
  // The local pointer drops its reference on return, so the caller's is added first.
  progress->AddRef();
  *operation = progress.Get();
  return BO_OK;
}

void CFileSystemObject::JoinOperations() {
  std::vector<std::unique_ptr<plat::Thread>> operations;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The list is moved out and the threads are waited for without m_mutex. Work that adds nodes
    // can reach the file filter, which takes m_mutex, and waiting with it held could then block
    // both sides for good.
    operations.swap(m_operations);
  }
  for (auto& thread : operations) thread->Wait();
}

HRESULT CFileSystemObject::ValidateLayout(IProgress** progress) {
  if (!progress) return BO_E_INVALIDARG;
  *progress = nullptr;
  // Both switches are read on the caller's thread and copied into the work, which must not touch
  // this object. A change made during the run has no effect on it.
  bool accessTest = GetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT);
  bool nameCheck = NameChecking();
  InterfacePtr<IFolderNode> root(static_cast<IFolderNode*>(m_root));
  LayoutTreePtr tree = m_root->Tree();
  auto work = [root, tree, accessTest, nameCheck](CProgress* operation) -> HRESULT {
    ULONG total = 0;
    {
      // The total is a snapshot for the progress display; the tree may change once the lock is
      // released.
      std::lock_guard<std::recursive_mutex> guard(tree->lock);
      total = tree->files + tree->folders;
    }
    operation->SetLong(ATTR_LENGTH_IN_BLOCKS, total);
    // Walk a snapshot of each folder's children so the tree lock is not held across checks.
    std::vector<InterfacePtr<ILayoutNode>> pending;
    pending.emplace_back(static_cast<ILayoutNode*>(root.Get()));
    ULONG done = 0;
    HRESULT result = BO_OK;
    while (!pending.empty()) {
      // Tested once per folder, so a cancel takes effect after all the children of the current
      // folder have been checked.
      if (operation->CancelRequested()) return BO_E_CANCELLED;
      InterfacePtr<ILayoutNode> node = std::move(pending.back());
      pending.pop_back();
      auto* folder = static_cast<CLayoutNode*>(node.Get());
      std::vector<std::pair<InterfacePtr<ILayoutNode>, std::pair<std::u16string, std::u16string>>> children;
      {
        std::lock_guard<std::recursive_mutex> guard(tree->lock);
        for (const InterfacePtr<CLayoutNode>& held : folder->Children()) {
      CLayoutNode* child = held.Get();
          // Folders and offline nodes get an empty source. That skips the access test below and
          // makes an error entry carry the node's name instead of a path.
          std::u16string source = (child->IsFolder() || child->IsOffline()) ? std::u16string() : child->Source();
          children.push_back({InterfacePtr<ILayoutNode>(child), {child->LongName(), source}});
        }
      }
      for (auto& [child, names] : children) {
        ++done;
        HRESULT code = BO_OK;
        if (nameCheck && !EngineNameIsValid(names.first)) code = ENGINE_E_INVALID_NAME;
        SourceFileInfo info;
        // Runs only when the name passed, so a node gets one error at most: a bad name is reported
        // and its source is not looked at.
        if (code == BO_OK && accessTest && !names.second.empty() && !ReadSourceFileInfo(names.second, &info)) {
          code = ENGINE_E_SOURCE_MISSING;
        }
        if (code != BO_OK) {
          InterfacePtr<IAttributeContainer> entry;
          operation->AddError(code, entry.Put());
          if (entry) {
            entry->SetString(ATTR_LONG_PATH_NAME, names.second.empty() ? names.first.c_str() : names.second.c_str());
          }
          // The walk goes on after an error so that each bad node gets its entry. The operation
          // ends with the code of the last one found.
          result = code;
        }
        // The stack holds a reference, so a folder removed from the tree in the meantime can still
        // be visited.
        if (static_cast<CLayoutNode*>(child.Get())->IsFolder()) pending.push_back(child);
      }
      operation->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, done);
    }
    // Nodes added or removed during the walk can make the running count differ from the total, so
    // a completed run is set to the total.
    operation->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, total);
    return result;
  };
  return StartOperation(work, progress);
}

// The second parameter is ignored: the same rules hold for every file system.
BOOL CFileSystemObject::IsValidName(const char16_t* name, ULONG) {
  return name && EngineNameIsValid(name) ? 1 : 0;
}

HRESULT CFileSystemObject::MakeValidName(const char16_t* name, ULONG, char16_t** valid) {
  if (!name || !valid) return BO_E_INVALIDARG;
  std::u16string made = EngineMakeValidName(name);
  // The name has at most 255 units, so the buffer is at most (255 + 1) * 2 = 512 bytes and the
  // cast loses nothing. The buffer passes to the caller.
  auto* copy = static_cast<char16_t*>(EngineAlloc(static_cast<ULONG>((made.size() + 1) * sizeof(char16_t))));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::copy(made.begin(), made.end(), copy);
  copy[made.size()] = 0;
  *valid = copy;
  return BO_OK;
}

HRESULT CFileSystemObject::ClearPatterns() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_include.clear();
  m_exclude.clear();
  return BO_OK;
}

HRESULT CFileSystemObject::SetIncludePatterns(ULONG count, const char16_t* const* patterns) {
  // Tested before the old list is cleared, so a refused call leaves the filter as it was. A count
  // of 0 empties the list.
  if (count && !patterns) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_include.clear();
  for (ULONG i = 0; i < count; ++i) {
    // Empty entries are dropped; a list of nothing but those ends up empty and then admits every
    // name.
    if (patterns[i] && *patterns[i]) m_include.emplace_back(patterns[i]);
  }
  return BO_OK;
}

HRESULT CFileSystemObject::SetExcludePatterns(ULONG count, const char16_t* const* patterns) {
  // As with the include patterns, a refused call changes nothing.
  if (count && !patterns) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_exclude.clear();
  for (ULONG i = 0; i < count; ++i) {
    if (patterns[i] && *patterns[i]) m_exclude.emplace_back(patterns[i]);
  }
  return BO_OK;
}

BOOL CFileSystemObject::PassesFilter(const char16_t* name) {
  // A null name never passes. Any other name passes while filtering is off.
  if (!name) return 0;
  return FileIsFilteredOut(name, 0, 0) ? 0 : 1;
}

// The tests run from attributes to size, include patterns and exclude patterns, and the first that
// refuses decides. Excludes come last and so win: with include "*.txt" and exclude "a*", "b.txt"
// stays and "a.txt" is filtered out.
bool CFileSystemObject::FileIsFilteredOut(const std::u16string& name, DWORD attributes, ULONGLONG size) {
  if (!CAttributeForwarder::GetBool(ATTR_FILE_FILTERING_ENABLED)) return false;
  ULONG byAttributes = CAttributeForwarder::GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES);
  // A file is refused only for a bit that it has and the filter names, and only the hidden and
  // system bits count; other bits in the setting have no effect.
  if (attributes & byAttributes & (plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM)) return true;
  // Size limits: the two halves of a 64-bit byte count; 0 means no limit.
  ULONGLONG maxSize =
      (static_cast<ULONGLONG>(CAttributeForwarder::GetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_HIGH_WORD)) << 32) |
      CAttributeForwarder::GetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_LOW_WORD);
  // A high word of 1 with a low word of 0 stands for 4294967296 bytes.
  ULONGLONG minSize =
      (static_cast<ULONGLONG>(CAttributeForwarder::GetLong(ATTR_FILTER_BASED_ON_MIN_FILE_SIZE_HIGH_WORD)) << 32) |
      CAttributeForwarder::GetLong(ATTR_FILTER_BASED_ON_MIN_FILE_SIZE_LOW_WORD);
  // Both limits are inclusive: a file of exactly the maximum or the minimum size passes.
  if ((maxSize != 0 && size > maxSize) || size < minSize) return true;
  std::lock_guard<std::mutex> guard(m_mutex);
  // An empty include list admits every name; otherwise one match is enough.
  if (!m_include.empty() &&
      std::none_of(m_include.begin(), m_include.end(), [&](const auto& p) { return EnginePatternMatches(p, name); })) {
    return true;
  }
  return std::any_of(m_exclude.begin(), m_exclude.end(), [&](const auto& p) { return EnginePatternMatches(p, name); });
}

HRESULT CFileSystemObject::GetCommonFileTime(BOOL* sameTime, ULONGLONG* time) {
  if (!sameTime || !time) return BO_E_INVALIDARG;
  // A time set on the file system ("FILETIME High/Low DWORD") stands for every file; without
  // one each file keeps its own source time.
  ULONGLONG common = (static_cast<ULONGLONG>(CAttributeForwarder::GetLong(ATTR_FILETIME_HIGH_DWORD)) << 32) |
                     CAttributeForwarder::GetLong(ATTR_FILETIME_LOW_DWORD);
  *sameTime = common != 0 ? 1 : 0;
  *time = common;
  return BO_OK;
}

HRESULT CFileSystemObject::SetSettings(ULONG characterSet, ULONG isoLevel, BOOL deepDirectories) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_characterSet = characterSet;
  m_isoLevel = isoLevel;
  // Any value other than 0 is stored as 1, so GetSettings returns 0 or 1.
  m_deepDirectories = deepDirectories ? 1 : 0;
  return BO_OK;
}

HRESULT CFileSystemObject::GetSettings(ULONG* characterSet, ULONG* isoLevel, BOOL* deepDirectories) {
  if (!characterSet || !isoLevel || !deepDirectories) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *characterSet = m_characterSet;
  *isoLevel = m_isoLevel;
  *deepDirectories = m_deepDirectories;
  return BO_OK;
}

HRESULT CFileSystemObject::GetBootInfo(IBootInfo** bootInfo) {
  if (!bootInfo) return BO_E_INVALIDARG;
  return m_bootInfo.CopyTo(bootInfo);
}

HRESULT CFileSystemObject::GetNodeCounts(ULONG* files, ULONG* folders) {
  // Both counts are read under one lock, so they belong to the same state of the tree. Either
  // pointer may be null.
  std::lock_guard<std::recursive_mutex> guard(m_root->Tree()->lock);
  if (files) *files = m_root->Tree()->files;
  if (folders) *folders = m_root->Tree()->folders;
  return BO_OK;
}

HRESULT CFileSystemObject::GetImportedSession(IBoUnknown** session) {
  if (!session) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *session = nullptr;
  // Until an import has been started there is no session to return, and the out pointer stays
  // null.
  if (!m_importedSession) return BO_E_NOTFOUND;
  return m_importedSession.CopyTo(session);
}

// With an operation pointer the import runs on its own thread; without one it runs here and its
// result is returned directly.
HRESULT CFileSystemObject::ImportSessionLayout(IBoUnknown* session, IProgress** operation) {
  if (!session) return BO_E_INVALIDARG;
  SessionImporter importer;
  {
    std::lock_guard<std::mutex> guard(ImporterLock());
    // The importer is copied so that the lock is not held while it runs, and replacing it does not
    // disturb an import already started.
    importer = Importer();
  }
  if (!importer) return BO_E_NOTSUPPORTED;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Recorded before the import runs, so GetImportedSession returns this session even if the
    // import later fails.
    m_importedSession.Assign(session);
  }
  // The work outlives this call, so it holds the session and the root by reference.
  InterfacePtr<IBoUnknown> held(session);
  InterfacePtr<IFolderNode> root(static_cast<IFolderNode*>(m_root));
  auto work = [importer, held, root](CProgress* progress) { return importer(held.Get(), root.Get(), progress); };
  if (!operation) {
    // The importer expects a progress object, so it gets a private one that is discarded
    // afterwards.
    InterfacePtr<CProgress> progress;
    HRESULT hr = MakeObject<CProgress>(progress.Put());
    if (hr != BO_OK) return hr;
    return work(progress.Get());
  }
  *operation = nullptr;
  return StartOperation(work, operation);
}

bool CFileSystemObject::DupChecking() {
  return CAttributeForwarder::GetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT);
}
bool CFileSystemObject::NameChecking() {
  return CAttributeForwarder::GetBool(ATTR_ENABLES_NAME_CHECKING_WITH_FILE_SYSTEM_FOR_ADDSINGLEFILE_FOLDER);
}
bool CFileSystemObject::NameIsValid(const std::u16string& name) { return EngineNameIsValid(name); }
ULONG CFileSystemObject::DisplayNameAttribute() {
  ULONG id = CAttributeForwarder::GetLong(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME);
  // A stored 0 falls back to the long name, the same value that Initialize sets.
  return id ? id : ATTR_LONG_NAME;
}

// The data layout object: attributes, interfaces, registrations, notifications, the disc
// count and the sink copying onto other engine objects.
#include "datalayout/DataLayout.h"

#include "DataLayoutVerify.h"

#include "engine/EngineLayoutTree.h"
#include "overspan/OverspanEstimate.h"
#include "runtime/CheckFailure.h"
#include "runtime/ClassIds.h"
#include "cache/CacheManager.h"
#include "runtime/MakeObject.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"

namespace {

// Two interface pointers to one object can differ in address, so both sides are queried for
// IBoUnknown and the results compared. A null on either side or a failed query counts as
// different, so two nulls are not the same object.
bool SameObject(IBoUnknown* a, IBoUnknown* b) {
  if (!a || !b) return false;
  InterfacePtr<IBoUnknown> ia;
  InterfacePtr<IBoUnknown> ib;
  if (ia.QueryFrom(a) != BO_OK || ib.QueryFrom(b) != BO_OK) return false;
  return ia.Get() == ib.Get();
}

// Sinks of these two kinds are read from the engine object instead of the project, and the copying
// functions take a single one at index 0 instead of asking for a count.
bool IsFileSystemKind(REFIID kind) {
  return IsEqualGUID(kind, IID_FileSystemSinkA) || IsEqualGUID(kind, IID_FileSystemSinkB);
}

}  // namespace

CDataLayout::CDataLayout() {
  // A constructor has no result to return, so a failed creation leaves as a thrown HRESULT. The
  // destructor body does not run in that case.
  if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_spProject.Put()); hr != BO_OK) throw hr;
}

HRESULT CDataLayout::MakeCacheManager(ICacheManager** out) { return cache::MakeCacheManager(out); }

bool CDataLayout::IsCacheActive() {
  InterfacePtr<ICacheManager> manager = CacheManager();
  BYTE active = 0;
  // A missing manager, a failed query and a zero flag all read as "not active".
  return manager && manager->IsCacheActive(&active) == BO_OK && active != 0;
}

CDataLayout::~CDataLayout() {
  // The worker has to stop first: its handlers use the disc projects and temporary files that the
  // next lines release.
  ShutdownWorker();
  ClearDiscProjects();
  RemoveSpecialTempFiles();
  RemoveImportLayoutCopy();
}

// --- attributes ---

HRESULT CDataLayout::CheckedSet(ULONG id, const std::function<HRESULT(IAttributeContainer*)>& set) {
  // The lock is tested before the project, so a locked attribute gives BO_E_ATTRIBUTELOCKED even
  // when there is no project. The setter runs before this call returns, which keeps the
  // by-reference captures of the callers' lambdas valid.
  if (IsLockedAttribute(id)) return BO_E_ATTRIBUTELOCKED;
  if (!m_spProject) return BO_E_NOTREADY;
  return set(m_spProject.Get());
}

HRESULT CDataLayout::SetLong(ULONG id, ULONG value) {
  return CheckedSet(id, [&](IAttributeContainer* target) { return target->SetLong(id, value); });
}

HRESULT CDataLayout::SetBool(ULONG id, bool value) {
  return CheckedSet(id, [&](IAttributeContainer* target) { return target->SetBool(id, value); });
}

HRESULT CDataLayout::SetLongArray(ULONG id, const ULONG* values, ULONG count) {
  return CheckedSet(id, [&](IAttributeContainer* target) { return target->SetLongArray(id, values, count); });
}

HRESULT CDataLayout::SetData(ULONG id, const BYTE* data, ULONG size) {
  return CheckedSet(id, [&](IAttributeContainer* target) { return target->SetData(id, data, size); });
}

HRESULT CDataLayout::SetString(ULONG id, const char16_t* text) {
  // A null text is stored as an empty password.
  if (id == AttrBackupPassword) {
    // The password stays with the layout; the engine project never sees it.
    SetPassword(text ? text : u"");
    return BO_OK;
  }
  if (id == AttrFileFilterText) {
    // The filter is applied before the text is stored, so a text that ApplyFileFilter refuses does
    // not reach the engine project.
    if (HRESULT hr = SetFileFilter(text); hr != BO_OK) return hr;
  }
  return CheckedSet(id, [&](IAttributeContainer* target) { return target->SetString(id, text); });
}

HRESULT CDataLayout::GetString(ULONG id, char16_t** text) {
  if (id != AttrBackupPassword) return CProjectImpl::GetString(id, text);
  if (!text) return BO_OK;
  const std::u16string password = Password();
  // The size is in bytes and includes the terminator: with two-byte characters, a password of 8
  // characters asks for (8 + 1) * 2 = 18 bytes. The caller receives this copy, not the layout's
  // own string.
  auto* copy = static_cast<char16_t*>(Alloc(ULONG((password.size() + 1) * sizeof(char16_t))));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::copy(password.begin(), password.end(), copy);
  copy[password.size()] = u'\0';
  *text = copy;
  return BO_OK;
}

bool CDataLayout::IsLockedAttribute(ULONG id) {
  // ImportLastSession sets this flag once a session has been taken over. From then on CheckedSet
  // refuses the encryption attributes and the disguised names, so they stay as the import left
  // them.
  if (!(FeatureFlags() & kFeatureEncryptionLocked)) return false;
  return id == ATTR_DATA_IS_ENCRYPTED || id == AttrDisguisedNames || id == AttrBackupPassword ||
         id == AttrCipherProvider;
}

void CDataLayout::SetPassword(const std::u16string& password) { m_features->SetPassword(password.c_str()); }

std::u16string CDataLayout::Password() { return m_features->Password(); }

HRESULT CDataLayout::SetFileFilter(const char16_t* text) {
  InterfacePtr<IBoUnknown> engineObject;
  GetEngineObject(engineObject.Put());
  InterfacePtr<IFileSystemObject> fileSystem;
  // A missing engine object is no error here: the filter is then applied with a null file system.
  if (engineObject) fileSystem.QueryFrom(engineObject);
  // The mode is read at this moment and SetLong does not come back here, so a client that changes
  // both has to set the mode before the text.
  return ApplyFileFilter(CProjectImpl::GetLong(AttrFileFilterMode), text, fileSystem.Get());
}

// --- interfaces ---

ULONG CDataLayout::GetInterfaceCount(REFIID iid) {
  if (IsEqualGUID(iid, ILayoutProject::kIid)) {
    // With a write feature this is the largest ULONG, not a number of projects, so it must not be
    // used as a loop limit. GetInterface ignores the index in that mode.
    if (HasWriteFeature()) return 0xFFFFFFFFu;
    return ULONG(DiscProjectCount());
  }
  return m_spProject ? m_spProject->GetInterfaceCount(iid) : 0;
}

HRESULT CDataLayout::GetInterface(REFIID iid, ULONG index, void** out) {
  if (IsEqualGUID(iid, IDataLayoutVerify::kIid)) return MakeDataLayoutVerify(this, out);
  if (!IsEqualGUID(iid, ILayoutProject::kIid)) return CProjectImpl::GetInterface(iid, index, out);
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (HasWriteFeature()) {
    // The layout writes itself: it is its one project while the writer runs.
    if (IsWriting()) {
      // The cast alone takes no reference, so one is added here for the caller to release.
      AddRef();
      *out = static_cast<ILayoutProject*>(static_cast<IDataLayout*>(this));
    }
    // Outside a running write the answer is BO_OK with a null pointer, so callers have to test the
    // pointer as well as the result.
    return BO_OK;
  }
  // The lock spans both the range test and the access, so ClearDiscProjects on another thread
  // cannot empty the list between them.
  std::lock_guard guard(m_discsLock);
  if (index >= m_discProjects.size()) return BO_E_OUTOFRANGE;
  InterfacePtr<ILayoutProject> project;
  project.QueryFrom(m_discProjects[index]);
  *out = project.Detach();
  return BO_OK;
}

// The out pointer is cleared before the project is looked at. SetFileFilter and GetNumberOfDiscs
// depend on this: they ignore the result and test only the pointer.
HRESULT CDataLayout::GetEngineObject(IBoUnknown** out) {
  if (!out) {
    LogCheckFailure("DataLayout");
    return BO_E_INVALIDARG;
  }
  *out = nullptr;
  if (!m_spProject) {
    LogCheckFailure("DataLayout");
    return BO_E_NOTREADY;
  }
  InterfacePtr<IProjectEngine> project;
  if (project.QueryFrom(m_spProject) != BO_OK) {
    LogCheckFailure("DataLayout");
    return BO_E_NOTFOUND;
  }
  return project->GetEngineObject(out);
}

HRESULT CDataLayout::GetProjectRootFolder(IFolderNode** out) {
  if (!m_spProject) return BO_E_NOTREADY;
  HRESULT hr = GetRootFolder(m_spProject.Get(), out);
  if (hr != BO_OK) LogCheckFailure("DataLayout");
  return hr;
}

ULONG CDataLayout::GetProjectSizeInBlocks() {
  InterfacePtr<IBoUnknown> engineObject;
  // The engine object is fetched only as a test; the size itself comes from the project. A result
  // of 0 can therefore mean an empty project or a missing engine object.
  if (GetEngineObject(engineObject.Put()) != BO_OK || !engineObject) return 0;
  return m_spProject->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS);
}

// --- per-disc projects ---

void CDataLayout::ClearDiscProjects() {
  // Declared outside the locked block so that the references are released after the lock is
  // dropped. Releasing the last one can run engine code, which could otherwise come back to this
  // layout while m_discsLock is held.
  std::vector<InterfacePtr<IProjectEngine>> old;
  {
    std::lock_guard guard(m_discsLock);
    old.swap(m_discProjects);
  }
}

void CDataLayout::AddDiscProject(IProjectEngine* project) {
  std::lock_guard guard(m_discsLock);
  m_discProjects.emplace_back(project);
}

size_t CDataLayout::DiscProjectCount() {
  std::lock_guard guard(m_discsLock);
  return m_discProjects.size();
}

// --- registrations ---

HRESULT CDataLayout::RegisterCallback(REFIID iid, IBoUnknown* sink) {
  // The layout's own registration comes first; if it is refused, no disc project receives the
  // sink.
  if (HRESULT hr = CProjectImpl::RegisterCallback(iid, sink); hr != BO_OK) return hr;
  std::vector<InterfacePtr<IProjectEngine>> projects;
  {
    std::lock_guard guard(m_discsLock);
    // The loop works on a copy, so the engine is called without m_discsLock and the projects stay
    // alive even if the list is cleared meanwhile. A project added after this point is not
    // reached.
    projects = m_discProjects;
  }
  HRESULT hr = BO_OK;
  for (auto& project : projects) {
    InterfacePtr<ICallbackRegistration> registration;
    if (registration.QueryFrom(project) != BO_OK) return BO_E_NOTFOUND;
    hr = registration->RegisterCallback(iid, sink);
  }
  return hr;
}

HRESULT CDataLayout::UnregisterCallback(REFIID iid, IBoUnknown* sink) {
  HRESULT hr = CProjectImpl::UnregisterCallback(iid, sink);
  std::vector<InterfacePtr<IProjectEngine>> projects;
  {
    std::lock_guard guard(m_discsLock);
    projects = m_discProjects;
  }
  for (auto& project : projects) {
    InterfacePtr<ICallbackRegistration> registration;
    // A project without the registration interface is passed over, unlike in RegisterCallback, so
    // that the remaining ones still lose the sink.
    if (registration.QueryFrom(project) == BO_OK) hr = registration->UnregisterCallback(iid, sink);
  }
  return hr;
}

// --- notifications and the disc count ---

HRESULT CDataLayout::Notify(ULONG type, IAttributeContainer* parameters) {
  if (type == kNotifyEvent) {
    m_notification.Set();
    return BO_OK;
  }
  // Other notification types, and a disc count request without a container, are accepted with
  // BO_OK and change nothing.
  if (type != kNotifyDiscCount || !parameters) return BO_OK;
  const ULONG capacity = parameters->GetLong(ATTR_CAPACITY);
  // This has to precede the count: the estimate is handed the same engine project that this value
  // is stored in.
  SetLong(AttrEstimateProjectSize, parameters->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS));
  ULONG count = 0;
  ULONG extra = 0;
  HRESULT hr = GetNumberOfDiscs(&count, capacity, 0, &extra);
  // The container is both input and output. The count is written back even when the estimate
  // fails, so the returned result decides whether it means something.
  parameters->SetLong(ATTR_DISC_COUNT, count);
  return hr;
}

HRESULT CDataLayout::GetNumberOfDiscs(ULONG* count, ULONG capacity, ULONG value, ULONG* extra) {
  if (!count) {
    LogCheckFailure("DataLayout");
    return BO_E_INVALIDARG;
  }
  // Kept before the shortcut below, so the capacity is remembered even when no estimate is made.
  m_capacity = capacity;
  InterfacePtr<IBoUnknown> engineObject;
  GetEngineObject(engineObject.Put());
  InterfacePtr<IAttributeContainer> fileSystem;
  if (engineObject) fileSystem.QueryFrom(engineObject);
  // With locked encryption, a switched-off estimate or bootable information the answer is one disc
  // with no reserve, whatever the capacity. m_discReserve keeps its earlier value on this path.
  if ((FeatureFlags() & kFeatureEncryptionLocked) || CProjectImpl::GetBool(AttrNoDiscEstimate) ||
      (fileSystem && fileSystem->GetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION))) {
    *count = 1;
    if (extra) *extra = 0;
    return BO_OK;
  }
  std::lock_guard guard(m_estimateLock);
  return EstimateDiscCount(capacity, value, count, extra);
}

// The caller must hold m_estimateLock, as GetNumberOfDiscs and FeatureDiscCount do, because
// m_discReserve is written here. The count pointer must not be null; extra may be.
HRESULT CDataLayout::EstimateDiscCount(ULONG capacity, ULONG value, ULONG* count, ULONG* extra) {
  InterfacePtr<IBoUnknown> engineObject;
  InterfacePtr<IAttributeContainer> fileSystem;
  if (m_spProject && m_spProject->GetEngineObject(engineObject.Put()) == BO_OK) fileSystem.QueryFrom(engineObject);
  InterfacePtr<IAttributeContainer> project;
  if (m_spProject) project.QueryFrom(m_spProject);
  OverspanResult result;
  // The value is reduced to a yes or no: FeatureDiscCount passes 1 to have the size computed
  // again, Notify passes 0.
  const HRESULT hr = OverspanEstimate(project.Get(), fileSystem.Get(), capacity, value != 0, &result);
  // The reserve is this layout's own: the distribution of its discs reads it.
  m_discReserve = result.discReserve;
  *count = result.discCount;
  // Two reserves come back: discReserve stays with the layout, reserve goes to the caller. All of
  // them are written before a failure is reported.
  if (extra) *extra = result.reserve;
  return hr;
}

// --- sink copying ---

HRESULT CDataLayout::AdviseSinksOfKind(IBoUnknown* target, REFIID kind) {
  if (!target) return BO_E_INVALIDARG;
  InterfacePtr<ICallbackRegistration> registration;
  if (registration.QueryFrom(target) != BO_OK) return BO_E_NOTFOUND;
  if (!m_spProject) return BO_E_NOTREADY;
  InterfacePtr<IAttributeContainer> source;
  // File system sinks are read from the engine object, the other kinds from the project itself.
  if (IsFileSystemKind(kind)) {
    InterfacePtr<IBoUnknown> engineObject;
    m_spProject->GetEngineObject(engineObject.Put());
    if (engineObject) source.QueryFrom(engineObject);
  } else {
    source.QueryFrom(m_spProject);
  }
  if (!source) return BO_E_NOTFOUND;
  const ULONG count = IsFileSystemKind(kind) ? 1 : source->GetInterfaceCount(kind);
  HRESULT hr = BO_OK;
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IBoUnknown> sink;
    hr = source->GetInterface(kind, i, reinterpret_cast<void**>(sink.Put()));
    if (hr == BO_OK) hr = registration->RegisterCallback(kind, sink.Get());
    // Copying stops at the first failure and returns it; sinks registered before it stay on the
    // target. With a count of 0 the result is BO_OK.
    if (hr != BO_OK) break;
  }
  return hr;
}

HRESULT CDataLayout::UnadviseSinksOfKind(IBoUnknown* target, REFIID kind) {
  if (!target) return BO_E_INVALIDARG;
  InterfacePtr<ICallbackRegistration> registration;
  if (registration.QueryFrom(target) != BO_OK) return BO_E_NOTFOUND;
  InterfacePtr<IAttributeContainer> targetAttributes;
  targetAttributes.QueryFrom(target);
  if (!targetAttributes) return BO_E_NOTFOUND;
  // The count is taken once, before anything is removed. With 3 sinks the loop runs 3 times while
  // the list shrinks to 2, 1 and 0; comparing with a live count would end it after two removals.
  const ULONG count = IsFileSystemKind(kind) ? 1 : targetAttributes->GetInterfaceCount(kind);
  HRESULT hr = BO_OK;
  // Each removal moves the next sink to index 0.
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IBoUnknown> sink;
    hr = targetAttributes->GetInterface(kind, 0, reinterpret_cast<void**>(sink.Put()));
    if (hr == BO_OK) hr = registration->UnregisterCallback(kind, sink.Get());
  }
  return hr;
}

HRESULT CDataLayout::AdviseSinks(IBoUnknown* target) {
  // The layout's own project is the source of these sinks, so copying them onto it would register
  // each a second time.
  if (SameObject(target, m_spProject.Get())) return BO_OK;
  if (HRESULT hr = AdviseSinksOfKind(target, INotifyCallback::kIid); hr != BO_OK) return hr;
  return AdviseSinksOfKind(target, IQueryCallback::kIid);
}

HRESULT CDataLayout::UnadviseSinks(IBoUnknown* target) {
  // This result is dropped so that a failure with one kind does not keep the other from being
  // removed.
  UnadviseSinksOfKind(target, INotifyCallback::kIid);
  return UnadviseSinksOfKind(target, IQueryCallback::kIid);
}

HRESULT CDataLayout::AdviseSinksWithFileSystem(IProjectEngine* target) {
  HRESULT hr = AdviseSinks(target);
  if (hr != BO_OK || !target) return hr;
  InterfacePtr<IBoUnknown> fileSystem;
  // The result is BO_OK at this point, so a target without an engine object succeeds with only its
  // project sinks.
  if (target->GetEngineObject(fileSystem.Put()) != BO_OK || !fileSystem) return hr;
  if (hr = AdviseSinksOfKind(fileSystem.Get(), IID_FileSystemSinkA); hr != BO_OK) return hr;
  return AdviseSinksOfKind(fileSystem.Get(), IID_FileSystemSinkB);
}

HRESULT CDataLayout::UnadviseSinksWithFileSystem(IProjectEngine* target) {
  HRESULT hr = UnadviseSinks(target);
  if (!target) return hr;
  InterfacePtr<IBoUnknown> fileSystem;
  if (target->GetEngineObject(fileSystem.Put()) != BO_OK || !fileSystem) return hr;
  UnadviseSinksOfKind(fileSystem.Get(), IID_FileSystemSinkA);
  return UnadviseSinksOfKind(fileSystem.Get(), IID_FileSystemSinkB);
}

HRESULT CreateDataLayout(REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<CDataLayout> layout;
  if (HRESULT hr = MakeObject(layout.Put()); hr != BO_OK) return hr;
  // The engine is advised before anyone outside holds the layout. On failure the local pointer
  // releases it and the caller's pointer stays null.
  if (HRESULT hr = layout->AdviseEngine(); hr != BO_OK) return hr;
  // The query gives the caller its own reference and the local one ends with the return, so an
  // unsupported interface also ends the new layout.
  return layout->QueryInterface(iid, out);
}

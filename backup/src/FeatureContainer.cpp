// The feature container: the feature switches, the password, the layout validation and the
// span host. The feature run itself is in FeatureRun.cpp.
#include "backup/FeatureContainer.h"

#include <cmath>

#include "engine/EngineDevices.h"
#include "engine/EngineProgress.h"
#include "platform/FileApi.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ScopeGuard.h"

namespace {
constexpr const char* kSource = "FeatureContainer";
// Status wait of the validation's progress, in milliseconds.
constexpr ULONG kValidationWaitMs = 50;
// The validation's progress level.
constexpr ULONG kValidationLevel = 1;

// One device of the non-verifying type is enough for true; a project without a device collection
// gives false.
bool AnyTargetCannotVerify(IProjectEngine* project) {
  InterfacePtr<IDeviceCollection> devices;
  project->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(devices.Put()));
  if (!devices) return false;
  const ULONG count = devices->GetLong(ATTR_DEVICE_COUNT);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IDevice> device;
    if (devices->GetItem(i, device.Put()) == BO_OK && device &&
        device->GetLong(ATTR_DEVICE_TYPE) == kDeviceTypeNoVerify)
      return true;
  }
  return false;
}
}  // namespace

CFeatureContainer::CFeatureContainer(IFeatureOwner* owner) : m_owner(owner) {}

CFeatureContainer::~CFeatureContainer() { RemoveDiscLayoutFiles(); }

// --- flags ---

HRESULT CFeatureContainer::UpdateFeatures(ULONG mask, bool reset) {
  // The mask names the features to work out again; the others keep their bits unless one feature
  // excludes another. The order matters: the hard drive bit is settled before the span test reads
  // it, and compression comes last to take the span bits away.
  if (!m_owner || !m_owner->FeatureProject()) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  IProjectEngine* project = m_owner->FeatureProject();
  if (reset) {
    // Only the layout bit survives a reset, because the hard drive test below depends on it.
    m_flags.fetch_and(kFeatureBackupLayout);
    m_specialReserve = 0;
    // A distributor of an earlier prepare holds that prepare's discs and records.
    m_distributor.reset();
  }
  HRESULT result = BO_OK;
  if ((mask & kFeatureBackupToHardDrive) && (Flags() & kFeatureBackupLayout)) {
    // Cleared first, so a project setting that was switched off since the last call also drops its
    // bit.
    ClearBits(kFeatureBackupToHardDrive | kFeatureShortNamesAsLong);
    if (project->GetBool(ATTR_BACKUP_TO_HARD_DRIVE)) {
      SetBits(kFeatureBackupToHardDrive);
      if (project->GetBool(AttrLongNamePathTooLong)) SetBits(kFeatureShortNamesAsLong);
    }
  }
  if ((mask & kFeatureSpan) && !(Flags() & kFeatureBackupToHardDrive)) {
    ULONG count = 1;
    // A failed count is kept and returned at the end, while the remaining features are still
    // worked out.
    result = m_owner->FeatureDiscCount(m_owner->FeatureCapacity(), &count);
    // A project that fits one disc needs no distributor; with a count of 3, one is made with this
    // container as its host.
    if (result == BO_OK && count > 1) {
      m_distributor = std::make_unique<CSpanDistributor>(this, project);
      SetBits(kFeatureSpan);
      if (project->GetBool(AttrNoSplitOverspan)) SetBits(kFeatureNoSplit);
    }
  }
  // This bit is only ever set here; a reset is what removes it.
  if ((mask & kFeatureCachedSources) && m_owner->IsCacheActive()) SetBits(kFeatureCachedSources);
  if (mask & kFeatureEncrypt) {
    ClearBits(kFeatureEncrypt | kFeatureDisguisedNames);
    if (project->GetBool(ATTR_DATA_IS_ENCRYPTED)) {
      // An existing cryptographor is kept, so the settings it holds survive a further update.
      if (!m_cryptographor) m_cryptographor = std::make_unique<CCryptographor>();
      SetBits(kFeatureEncrypt);
      if (project->GetBool(AttrDisguisedNames)) {
        // Disguised names replace the real ones, so the short-name substitution chosen in the hard
        // drive step is withdrawn.
        ClearBits(kFeatureShortNamesAsLong);
        SetBits(kFeatureDisguisedNames);
      }
    }
  }
  if (mask & kFeatureVerify) {
    ClearBits(kFeatureVerify);
    // Verification needs the user's setting, a real write instead of a test write, and no target
    // of the type that cannot verify.
    if (project->GetBool(ATTR_DATA_WILL_BE_VERIFIED) && !project->GetBool(ATTR_PERFORM_TEST_WRITE) &&
        !AnyTargetCannotVerify(project))
      SetBits(kFeatureVerify);
  }
  if (mask & kFeatureDatabaseValidation) {
    ClearBits(kFeatureDatabaseValidation);
    InterfacePtr<IFileSystemObject> fileSystem;
    if (m_owner->GetFeatureFileSystem(fileSystem.Put()) == BO_OK && fileSystem &&
        fileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING))
      SetBits(kFeatureDatabaseValidation);
  }
  if (mask & kFeatureCompress) {
    ClearBits(kFeatureCompress);
    if (project->GetBool(ATTR_DATA_IS_COMPRESSED)) {
      // The own writer counts its discs: a compressed project is never distributed.
      ClearBits(kFeatureSpan | kFeatureNoSplit);
      SetBits(kFeatureCompress);
    }
  }
  return result;
}

// True for compression, or for a backup layout that goes to a hard drive. The hard drive bit
// without the layout bit is not enough.
bool CFeatureContainer::HasWriteFeature() const {
  const ULONG flags = Flags();
  return (flags & kFeatureCompress) ||
         (flags & (kFeatureBackupLayout | kFeatureBackupToHardDrive)) == (kFeatureBackupLayout | kFeatureBackupToHardDrive);
}

// Differs from HasFileFeature only by the cached sources. Verification or database validation
// alone does not count in either.
bool CFeatureContainer::HasAnyFeature() const {
  return (Flags() & (kFeatureCompress | kFeatureEncrypt | kFeatureSpan | kFeatureCachedSources)) || HasWriteFeature();
}

bool CFeatureContainer::HasFileFeature() const {
  return (Flags() & (kFeatureCompress | kFeatureEncrypt | kFeatureSpan)) || HasWriteFeature();
}

bool CFeatureContainer::IsWriting() const { return m_writer && m_writer->IsWriting(); }

ULONG CFeatureContainer::GetWriterDiscCount() const { return m_writer ? m_writer->DiscCount() : 0; }

const std::vector<SpanFileRecord>* CFeatureContainer::SpanRecords() const {
  // Both tests are needed: compression can clear the span bit while the distributor still exists.
  // Do not keep the pointer across an UpdateFeatures call with reset, which destroys the
  // distributor.
  return (Flags() & kFeatureSpan) && m_distributor ? &m_distributor->SpanRecords() : nullptr;
}

// --- password ---

void CFeatureContainer::SetPassword(const char16_t* password) {
  // A null pointer leaves the stored password as it is.
  if (!password) return;
  std::lock_guard lock(m_passwordLock);
  m_password = password;
}

// Returns a copy made under the lock, so a later SetPassword cannot change the text the caller is
// using.
std::u16string CFeatureContainer::Password() {
  std::lock_guard lock(m_passwordLock);
  return m_password;
}

// --- validation ---

HRESULT CFeatureContainer::ValidateLayout() {
  // Runs the engine's layout validation, maps its progress onto the container's own progress
  // level, and watches for cancellation. Only a completed run that was not cancelled goes on to
  // switch off the engine's second validation.
  InterfacePtr<IFileSystemObject> fileSystem;
  if (!m_owner || m_owner->GetFeatureFileSystem(fileSystem.Put()) != BO_OK || !fileSystem) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  // The file-access test on, the file-time check off, for this validation only.
  const bool accessTest = fileSystem->GetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT);
  // Both old values are read before either is changed, so that the guard can put them back.
  const bool timeCheck = fileSystem->GetBool(ATTR_FILE_TIME_CHECKING_IS_ENABLED);
  fileSystem->SetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT, true);
  fileSystem->SetBool(ATTR_FILE_TIME_CHECKING_IS_ENABLED, false);
  // Restores the switches on every return path. It is declared after fileSystem and therefore runs
  // before that pointer is released.
  ScopeGuard restore([&] {
    fileSystem->SetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT, accessTest);
    fileSystem->SetBool(ATTR_FILE_TIME_CHECKING_IS_ENABLED, timeCheck);
  });
  InterfacePtr<IProgress> operation;
  if (HRESULT hr = fileSystem->ValidateLayout(operation.Put()); hr != BO_OK || !operation) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTREADY;
  }
  CLayoutProgress& progress = m_owner->FeatureProgress();
  const ULONG start = progress.GetLevelStart(kValidationLevel);
  const ULONG end = progress.GetLevelEnd(kValidationLevel);
  const ULONG total = operation->GetLong(ATTR_LENGTH_IN_BLOCKS);
  HRESULT status = operation->GetStatus(kValidationWaitMs);
  while (status == BO_S_RUNNING) {
    const ULONG current = progress.GetProgress();
    // The completed value, met while the operation still runs, is taken as a request to stop.
    bool refused = current == kProgressComplete;  // cancellation was requested
    // A zero total would divide by zero, and an end below start would wrap in the unsigned
    // subtraction.
    if (!refused && total != 0 && end > start) {
      const double done = static_cast<double>(operation->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS)) / total;
      // With a level from 10 to 50 and 250 of 1000 blocks done, the position is 10 + 0.25 * 40 =
      // 20. The cap at 1.0 keeps it inside the level if the engine reports more than the total.
      const ULONG position = start + static_cast<ULONG>(std::trunc(std::min(done, 1.0) * (end - start)));
      // Reported only when the position has moved forward, so progress never steps back here. A
      // false answer from SetProgress counts as a refusal.
      if (position >= current + 1) refused = !progress.SetProgress(position, kValidationLevel);
    }
    if (refused) {
      // The operation is handed to the owner to wait on before this method returns. If it still
      // ends well, the status becomes cancelled, so the caller does not go on; another status is
      // passed through.
      status = m_owner->WaitWhileDeviceBusy(operation.Get());
      if (status == BO_OK) status = BO_E_CANCELLED;
      break;
    }
    status = operation->GetStatus(kValidationWaitMs);
  }
  // Failure and cancellation leave before the toggle, so the validation switch keeps its value.
  if (status != BO_OK) return status;
  // A cancel asked for while the validation ran ends the prepare, even when it completed.
  if (IProgress* object = progress.ProgressObject();
      object && object->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED))
    return BO_E_CANCELLED;
  // The engine is not to validate again while it writes; the finish step restores it.
  return ToggleDatabaseValidation();
}

// Flips the switch and the note that it was flipped, so a second call brings both back. From true,
// the first call gives false with the note set; the second gives true with the note cleared.
HRESULT CFeatureContainer::ToggleDatabaseValidation() {
  InterfacePtr<IFileSystemObject> fileSystem;
  if (!m_owner || m_owner->GetFeatureFileSystem(fileSystem.Put()) != BO_OK || !fileSystem) return BO_E_NOTREADY;
  const bool now = fileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING);
  fileSystem->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, !now);
  m_validationToggled = !m_validationToggled;
  return BO_OK;
}

void CFeatureContainer::RestoreDatabaseValidation() {
  // Only a toggle this container made is undone: after a validation that failed or never
  // ran, the switch keeps the user's value.
  if (m_validationToggled) ToggleDatabaseValidation();
}

// --- span host ---

ULONG CFeatureContainer::SpanDiscReserve() {
  // Sums the owner's reserve and the special one: 100 and 20 give 120. The special part returns to
  // 0 on a reset in UpdateFeatures.
  return m_owner ? m_owner->FeatureDiscReserve() + m_specialReserve : m_specialReserve;
}

HRESULT CFeatureContainer::CreateDiscProject(IProjectEngine** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  // The smart pointer holds the clone until Detach hands its reference to the caller, so each
  // early return releases it.
  InterfacePtr<IProjectEngine> clone;
  if (HRESULT hr = m_owner->CloneFeatureProject(clone.Put()); hr != BO_OK || !clone) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  // Done before the clone joins the layout, so a project without a usable file system object is
  // never appended.
  if (HRESULT hr = EnsureFileSystemType(clone.Get()); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  m_owner->AppendDiscProject(clone.Get());
  // The per-disc copies are validated once, by the layout's own validation.
  InterfacePtr<IBoUnknown> engineObject;
  InterfacePtr<IFileSystemObject> fileSystem;
  // Failing to reach the file system object here is no error; the disc project is returned all the
  // same.
  if (clone->GetEngineObject(engineObject.Put()) == BO_OK && engineObject && fileSystem.QueryFrom(engineObject) == BO_OK)
    fileSystem->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, false);
  *out = clone.Detach();
  return BO_OK;
}

// The scratch project comes from the layout as its discs do, so that it is an engine project
// of the same engine whether that is loaded as a module or linked in.
HRESULT CFeatureContainer::CreateScratchProject(IProjectEngine** out) {
  if (!out || !m_owner) return BO_E_INVALIDARG;
  // Unlike CreateDiscProject, this neither appends the clone to the layout nor sets its file
  // system type. The caller owns the reference it receives.
  return m_owner->CloneFeatureProject(out);
}

// Points the copy's source path at the cached file. The first node is unused, and a copy that is
// not cached or has no cached path keeps its path and reports success.
HRESULT CFeatureContainer::UseCachedSource(ILayoutNode*, ILayoutNode* copy) {
  if (!copy || !copy->GetBool(AttrSourceCached)) return BO_OK;
  const std::u16string cached = ReadString(copy, AttrCachedPath).value_or(u"");
  if (cached.empty()) return BO_OK;
  return copy->SetString(ATTR_LONG_PATH_NAME, cached.c_str());
}

HRESULT CFeatureContainer::SetCryptName(ILayoutNode* fragment, ULONG index) {
  std::u16string name;
  // The name variable only satisfies the longer overload; its text is dropped and the caller gets
  // the result code.
  return SetCryptName(fragment, &name, index, false, true);
}

// Gives a project with no file system type the type 1 when a file feature is on. A type already
// chosen is kept, and so is 0 when no such feature is active.
HRESULT CFeatureContainer::EnsureFileSystemType(IProjectEngine* project) {
  InterfacePtr<IBoUnknown> engineObject;
  InterfacePtr<IFileSystemObject> fileSystem;
  if (HRESULT hr = project->GetEngineObject(engineObject.Put()); hr != BO_OK) return hr;
  // A project whose engine object is absent or offers no file system interface cannot be used,
  // hence an error and not a silent skip.
  if (!engineObject || fileSystem.QueryFrom(engineObject) != BO_OK) return BO_E_NOTFOUND;
  if (fileSystem->GetLong(ATTR_FILE_SYSTEM_TYPE) == 0 && HasFileFeature())
    return fileSystem->SetLong(ATTR_FILE_SYSTEM_TYPE, 1);
  return BO_OK;
}

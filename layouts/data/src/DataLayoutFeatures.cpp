// The data layout's side of its feature container: the feature steps of prepare, write and
// finish handed to the container, and what the container asks of the layout (its projects,
// the per-disc layout files, the layout writer).
#include "datalayout/DataLayout.h"
#include "engine/EngineMediaValues.h"
#include "platform/Clock.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/MakeObject.h"
#include "platform/FileApi.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "writers/DiscWriter.h"
#include "writers/HardDiskWriter.h"

namespace {

constexpr const char* kSource = "DataLayout";
// The name of a disc's layout file in its root.
constexpr char16_t kDiscLayoutFileName[] = u"LAYOUT.kfl";
// The disc's private folder of special files.
constexpr char16_t kDiscPrivateFolder[] = u"$BEXIL$";
// What an import of an enciphered disc deciphers to check its password.
constexpr char16_t kDiscEncryptIdName[] = u"Encrypt.id";
// Polls of an aborted operation, each kAbortStatusWaitMs long.
constexpr ULONG kAbortPolls = kAbortStatusPolls;
// How often a run is laid out again with more reserve for the discs' special files, and the
// blocks added beyond what the fullest disc lacked (a layout text can grow a little with the
// disc numbers of a new distribution).
constexpr ULONG kSpecialReserveRounds = 3;
constexpr ULONG kSpecialReserveMargin = 16;
// How often the next disc's medium is asked for while the tray holds none that is blank.
constexpr ULONG kNextMediumQuestions = 20;

HRESULT FileSystemOf(IProjectEngine* project, IFileSystemObject** out) {
  *out = nullptr;
  InterfacePtr<IBoUnknown> engineObject;
  if (!project || project->GetEngineObject(engineObject.Put()) != BO_OK || !engineObject) return BO_E_NOTFOUND;
  InterfacePtr<IFileSystemObject> fileSystem;
  if (HRESULT hr = fileSystem.QueryFrom(engineObject); hr != BO_OK) return hr;
  *out = fileSystem.Detach();
  return BO_OK;
}

// What the project-file writer reads for a disc's layout file: the container's text and
// records, the disc projects' labels.
class DiscLayoutSource : public IProjectFileSource {
 public:
  DiscLayoutSource(CDataLayout& layout, const CDataLayout::WrittenDisc* written)
      : m_layout(layout), m_written(written) {}

  IAttributeContainer* LayoutAttributes() override { return m_layout.FeatureProject(); }
  HRESULT GetFileSystem(IFileSystemObject** fileSystem) override { return m_layout.GetFeatureFileSystem(fileSystem); }
  HRESULT GetSettingsRecord(IKflContainer**) override { return BO_E_NOTFOUND; }
  ULONG FeatureFlags() override { return m_layout.FeatureFlags(); }
  bool HasWriteFeature() override { return m_layout.Features().HasWriteFeature(); }
  const ProjectLayoutText* LayoutText() override { return m_layout.Features().LayoutText(); }
  const std::vector<SpanFileRecord>* SpanRecords() override { return m_layout.Features().SpanRecords(); }
  ULONG DiscProjectCount() override { return m_written ? m_written->discCount : ULONG(m_layout.DiscProjectCount()); }
  std::optional<std::u16string> DiscVolumeLabel(ULONG discNumber) override {
    // The layout's own writer has one project for every disc it writes.
    if (m_written) return m_written->label;
    const auto projects = m_layout.DiscProjects();
    if (discNumber == 0 || discNumber > projects.size()) return std::nullopt;
    InterfacePtr<IFileSystemObject> fileSystem;
    if (FileSystemOf(projects[discNumber - 1].Get(), fileSystem.Put()) != BO_OK) return std::nullopt;
    return ReadString(fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
  }
  const ProjectBackupValues* Backup() override { return nullptr; }

 private:
  CDataLayout& m_layout;
  const CDataLayout::WrittenDisc* m_written;  // not owned; null outside the layout's writer
};

// The disc writer (or, for a backup to a hard drive, the hard-disk writer) as the container's
// layout writer.
class LayoutWriter : public IFeatureLayoutWriter {
 public:
  explicit LayoutWriter(std::unique_ptr<CRTProject> writer) : m_writer(std::move(writer)) {}
  HRESULT Execute(CLayoutProgress& progress, bool reburn) override { return m_writer->Execute(progress, reburn); }
  bool IsWriting() const override { return m_writer->CanExecute(); }
  ULONG DiscCount() const override { return m_writer->DiscIndex(); }

 private:
  std::unique_ptr<CRTProject> m_writer;
};

}  // namespace

// --- the layout's feature steps ---

void CDataLayout::UpdateFeatures(ULONG mask, bool reset) { m_features->UpdateFeatures(mask, reset); }
bool CDataLayout::HasAnyFeature() { return m_features->HasAnyFeature(); }
bool CDataLayout::HasWriteFeature() { return m_features->HasWriteFeature(); }
bool CDataLayout::IsWriting() { return m_features->IsWriting(); }
HRESULT CDataLayout::ValidateLayout() { return m_features->ValidateLayout(); }
HRESULT CDataLayout::ApplyFeatures() {
  HRESULT hr = m_features->Apply();
  // The discs' special files (layout file, restore tool) come after the distribution: a disc
  // they take over its room is laid out again, every disc keeping the blocks measured.
  for (ULONG round = 0; hr == BO_OK && round < kSpecialReserveRounds; ++round) {
    const ULONG over = m_features->DiscOverflow();
    if (over == 0) return BO_OK;
    LogLevel1(u"CDataLayout::ApplyFeatures(), a disc needs %d blocks more than its room\n", over);
    m_features->AddSpecialReserve(over + kSpecialReserveMargin);
    ClearDiscProjects();
    hr = m_features->Apply();
  }
  if (hr == BO_OK && m_features->DiscOverflow() != 0) {
    LogCheckFailure(kSource);
    hr = ENGINE_E_MEDIUM_FULL;
  }
  return hr;
}
HRESULT CDataLayout::WriteFeatures(bool reburn) {
  HRESULT hr = m_features->WriteFeatures(reburn);
  // The own writer fills one disc per run; while the layout goes on, the next medium is asked
  // for and the next disc written in the same operation.
  while (hr == BO_OK && m_features->IsWriting()) {
    if ((hr = AskForNextMedium(m_features->GetWriterDiscCount() + 1)) != BO_OK) break;
    hr = m_features->WriteFeatures(false);
  }
  return hr;
}

namespace {

// BO_OK when the device holds a blank medium; otherwise why not.
HRESULT CheckBlankMedium(IDevice* device) {
  HRESULT hr = BO_OK;
  for (ULONG i = 0; i < kMediaCheckReadyRetries; ++i) {
    InterfacePtr<IDisc> disc;
    hr = device->GetDiscInfo(disc.Put());
    if (hr == BO_OK && !disc) hr = ENGINE_E_SENSE_NO_MEDIUM;
    if (hr == BO_OK) {
      return disc->GetLong(ATTR_DISC_STATUS) == kDiscStatusBlank ? BO_OK : ENGINE_E_MEDIUM_NOT_WRITABLE;
    }
    if (!IsNotReadyResult(hr)) return hr;
    plat::Sleep(kMediaCheckPauseMs);
  }
  return hr;
}

}  // namespace

HRESULT CDataLayout::AskForNextMedium(ULONG discNumber) {
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<IDevice> device;
  if (!m_spProject || m_spProject->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK || !devices ||
      devices->GetItem(0, device.Put()) != BO_OK || !device) {
    LogCheckFailure(kSource);
    return BO_E_NOTFOUND;
  }
  HRESULT refused = BO_OK;
  // A client that answers "loaded" without loading anything is asked again, a bounded number
  // of times.
  for (ULONG asked = 0; asked < kNextMediumQuestions; ++asked) {
    InterfacePtr<CAttributeContainerConcreate> query;
    if (HRESULT hr = MakeObject<CAttributeContainerConcreate>(query.Put()); hr != BO_OK) return hr;
    query->AddInterface(IDevice::kIid, device.Get(), false);
    query->SetLong(AttrCallbackSubtype, kQueryNextMedium);
    query->SetLong(AttrCallbackValue, discNumber);
    query->SetLong(AttrCallbackExtra, refused);
    LogLevel2(u"CDataLayout::AskForNextMedium(), disc %d\n", discNumber);
    const HRESULT answer = SendQuery(query.Get(), kDataLayoutQueryType);
    if (answer == BO_E_NOTHANDLED) return BO_E_MOREDISCS;
    if (answer != BO_OK) return BO_E_CANCELLED;
    if ((refused = CheckBlankMedium(device.Get())) == BO_OK) return BO_OK;
    LogLevel1(u"CDataLayout::AskForNextMedium(), the medium for disc %d is refused: 0x%x\n", discNumber, refused);
  }
  return refused;
}
void CDataLayout::FinishFeatures() { m_features->OnFinish(); }
// The finish step gives the database-validation switch back the value it had before this
// prepare toggled it (nothing when the validation never ran or failed).
void CDataLayout::ToggleDatabaseValidation() { m_features->RestoreDatabaseValidation(); }

// --- IFeatureOwner ---

HRESULT CDataLayout::GetFeatureFileSystem(IFileSystemObject** out) {
  if (!out) return BO_E_INVALIDARG;
  return FileSystemOf(m_spProject.Get(), out);
}

HRESULT CDataLayout::FeatureDiscCount(ULONG capacity, ULONG* count) {
  std::lock_guard guard(m_estimateLock);
  // The tree may have changed since the client last asked: the size is computed again.
  return EstimateDiscCount(capacity, 1, count, nullptr);
}

HRESULT CDataLayout::CloneFeatureProject(IProjectEngine** out) {
  return CloneEngineProject(m_spProject.Get(), out, 0, true);
}

std::vector<InterfacePtr<IProjectEngine>> CDataLayout::DiscProjects() {
  std::lock_guard guard(m_discsLock);
  return m_discProjects;
}

// The restore tool comes with the special files of each disc: the layout's own tree holds none.
HRESULT CDataLayout::RemoveRestoreToolEntries() { return RemoveRestoreToolEntries(m_spProject.Get()); }

bool CDataLayout::WriteFeatureLayoutFile(const std::u16string& path, ULONG discIndex, const WrittenDisc* written) {
  DiscLayoutSource source(*this, written);
  CProjectFileWriter writer;
  if (!writer.WriteProjectFile(kWritePerDiscFile, &source, path, discIndex + 1, 0)) {
    LogLevel1(u"CDataLayout::WriteFeatureLayoutFile(): %s\n", writer.LastError());
    LogCheckFailure(kSource);
    return false;
  }
  return true;
}

bool CDataLayout::SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, const std::u16string& path) {
  // The container keeps the file until finish: it is not one of the special temporary files.
  if (!fileSystem || !WriteFeatureLayoutFile(path, discIndex) || !AddDiscSpecialFiles(fileSystem, path, nullptr)) {
    LogCheckFailure(kSource);
    return false;
  }
  // An enciphered project's layout file is enciphered too, under the name the readers look
  // for, and so is "Encrypt.id", which an import deciphers to check the password it is given
  // (in clear it fits no password, and the disc could never be taken over).
  for (const char16_t* name : {kDiscLayoutFileName, kDiscEncryptIdName}) {
    auto cipherName = SpecialFileCipherName(name, FeatureFlags());
    if (!cipherName) continue;
    InterfacePtr<IFolderNode> root;
    InterfacePtr<ILayoutNode> folder;
    InterfacePtr<IFolderNode> privateFolder;
    InterfacePtr<ILayoutNode> node;
    if (fileSystem->GetRootFolder(root.Put()) != BO_OK || !root ||
        root->FindChild(ATTR_LONG_NAME, kDiscPrivateFolder, folder.Put()) != BO_OK || !folder ||
        privateFolder.QueryFrom(folder.Get()) != BO_OK) {
      LogCheckFailure(kSource);
      return false;
    }
    if (privateFolder->FindChild(ATTR_LONG_NAME, name, node.Put()) != BO_OK || !node) {
      if (name == kDiscEncryptIdName) continue;  // a project that carries none
      LogCheckFailure(kSource);
      return false;
    }
    CCryptographor* cryptographor = m_features->GetCryptographor();
    if (!cryptographor || !cryptographor->AttachEncryptStream(node.Get(), kNodeKindFile)) {
      LogCheckFailure(kSource);
      node->Remove();
      return false;
    }
    node->SetString(ATTR_LONG_NAME, cipherName->c_str());
    node->SetString(ATTR_SHORT_NAME, cipherName->c_str());
  }
  return true;
}

HRESULT CDataLayout::SetLayoutString(ULONG id, const char16_t* text) {
  return m_spProject ? m_spProject->SetString(id, text) : BO_E_NOTREADY;
}

HRESULT CDataLayout::CreateLayoutWriter(IProjectEngine* firstDisc, ULONG flags,
                                        std::unique_ptr<IFeatureLayoutWriter>* out) {
  if (!firstDisc || !out) return BO_E_INVALIDARG;
  const bool hardDrive = (flags & (kFeatureBackupLayout | kFeatureBackupToHardDrive)) ==
                         (kFeatureBackupLayout | kFeatureBackupToHardDrive);
  std::unique_ptr<CRTProject> writer = hardDrive ? std::make_unique<CRTProjectHD>(firstDisc, flags, this)
                                                 : std::make_unique<CRTProject>(firstDisc, flags, this);
  *out = std::make_unique<LayoutWriter>(std::move(writer));
  return BO_OK;
}

HRESULT CDataLayout::WaitWhileDeviceBusy(IProgress* operation) {
  if (!operation) return BO_OK;
  operation->Abort();
  HRESULT status = operation->GetStatus(kAbortStatusWaitMs);
  for (ULONG i = 0; i < kAbortPolls && status == BO_S_RUNNING; ++i) status = operation->GetStatus(kAbortStatusWaitMs);
  return status == BO_S_RUNNING ? BO_E_BUSY : BO_OK;
}

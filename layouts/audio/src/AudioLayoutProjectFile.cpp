// The audio layout's project-file steps on its worker: an audio project file loaded into the
// empty layout (its layout record, and for kinds 3 and 4 the data part's tree and settings),
// the layout saved as an audio project file, and the layout as the writer's source.
#include "audiolayout/AudioLayout.h"
#include "projectfile/ProjectLoading.h"
#include "QueryAs.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"

namespace {

// The layout as the writer reads it: its own attributes, the data part's file system (kinds
// 3 and 4), the settings record and the layout record. Made and used on the worker.
class CAudioLayoutProjectSource : public IProjectFileSource {
 public:
  explicit CAudioLayoutProjectSource(CAudioLayout& layout) : m_layout(layout) {}  // not owned

  IAttributeContainer* LayoutAttributes() override { return static_cast<IAudioLayout*>(&m_layout); }
  HRESULT GetFileSystem(IFileSystemObject** fileSystem) override {
    if (!fileSystem) return BO_E_INVALIDARG;
    *fileSystem = m_layout.DataPartFileSystem().Detach();
    return *fileSystem ? BO_OK : BO_E_NOTFOUND;
  }
  HRESULT GetSettingsRecord(IKflContainer** record) override {
    if (!record) return BO_E_INVALIDARG;
    *record = nullptr;
    HRESULT hr = m_layout.GetInterface(IKflContainer::kIid, 0, reinterpret_cast<void**>(record));
    return hr == BO_OK && !*record ? BO_E_NOTFOUND : hr;
  }
  ULONG FeatureFlags() override { return 0; }
  bool HasWriteFeature() override { return false; }
  const ProjectLayoutText* LayoutText() override { return nullptr; }
  const std::vector<SpanFileRecord>* SpanRecords() override { return nullptr; }
  ULONG DiscProjectCount() override { return 0; }
  std::optional<std::u16string> DiscVolumeLabel(ULONG) override { return std::nullopt; }
  const ProjectBackupValues* Backup() override { return nullptr; }
  HRESULT SaveAudioRecord(IKflContainer* record) override { return m_layout.Save(record); }

 private:
  CAudioLayout& m_layout;
};

}  // namespace

InterfacePtr<IFileSystemObject> CAudioLayout::DataPartFileSystem() {
  InterfacePtr<IBoUnknown> inner;
  if (GetEngineObject(inner.Put()) != BO_OK || !inner) return {};
  auto project = As<IProjectEngine>(inner.Get());
  return project ? FileSystemOf(project.Get()) : InterfacePtr<IFileSystemObject>();
}

HRESULT CAudioLayout::LoadProjectFile(const std::u16string& path, uintptr_t) {
  InterfacePtr<IFileSystemObject> fileSystem = DataPartFileSystem();
  InterfacePtr<IKflContainer> settings;
  Template::GetInterface(IKflContainer::kIid, 0, settings.PutVoid());
  InterfacePtr<IProgress> progress = CurrentProgress();
  TreeValidation validation(fileSystem.Get());
  AudioProjectLoadTarget target;
  target.data.fileSystem = fileSystem.Get();
  target.data.layout = static_cast<IAudioLayout*>(this);
  target.data.settings = settings.Get();
  target.data.progress = progress.Get();
  target.data.setValidation = [&](bool on) { validation.Set(on); };
  target.loadRecord = [this](IKflContainer* record) { return Load(record); };
  target.isEmpty = [&] {
    ULONG files = 0, folders = 0;
    if (fileSystem) fileSystem->GetNodeCounts(&files, &folders);
    return TrackCount() == 0 && files + folders == 0;
  };
  target.undo = [&] {
    for (ULONG n = TrackCount(); n > 0; --n) RemoveAt(n - 1);
    InterfacePtr<IFolderNode> root;
    if (fileSystem && fileSystem->GetRootFolder(root.Put()) == BO_OK && root) {
      root->RemoveAllChildren();
      fileSystem->CancelLoad();
    }
  };
  const HRESULT hr = LoadAudioProjectFile(path, target);
  if (hr != BO_OK) LogLevel2(u"CAudioLayout::LoadProjectFile(), %s not loaded: %d\n", path, hr);
  return hr;
}

HRESULT CAudioLayout::SaveProjectFile(const std::u16string* path, uintptr_t) {
  if (!path) return BO_E_BUSY;
  CAudioLayoutProjectSource source(*this);
  std::u16string error;
  if (SaveAudioProjectFile(&source, *path, &error)) return BO_OK;
  // What the writer refused (a record's value and its character, a failed write) goes on the
  // progress object's error list with the file; the template adds the result after it.
  SetErrorText(CurrentProgress().Get(), BO_E_WRITEFAILED, (u": " + *path + u": " + error).c_str());
  return BO_E_WRITEFAILED;
}

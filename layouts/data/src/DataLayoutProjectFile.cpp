// The data layout's project-file steps on its worker: a data project file loaded into the
// layout's empty tree and settings, the layout saved as a data project file, and the layout
// as the writer's source.
#include <array>
#include <functional>

#include "datalayout/DataLayout.h"
#include "datalayout/DataLayoutProjectSource.h"
#include "framework/KflContainer.h"
#include "projectfile/ProjectLoading.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"


// --- the layout as the writer's source ---

IAttributeContainer* CDataLayoutProjectSource::LayoutAttributes() { return static_cast<IDataLayout*>(&m_layout); }

HRESULT CDataLayoutProjectSource::GetFileSystem(IFileSystemObject** fileSystem) {
  if (!fileSystem) return BO_E_INVALIDARG;
  InterfacePtr<IBoUnknown> object;
  if (HRESULT hr = m_layout.GetEngineObject(object.Put()); hr != BO_OK) return hr;
  InterfacePtr<IFileSystemObject> found;
  if (!object || found.QueryFrom(object) != BO_OK) return BO_E_NOTFOUND;
  *fileSystem = found.Detach();
  return BO_OK;
}

HRESULT CDataLayoutProjectSource::GetSettingsRecord(IKflContainer** record) {
  if (!record) return BO_E_INVALIDARG;
  *record = nullptr;
  HRESULT hr = m_layout.GetInterface(IKflContainer::kIid, 0, reinterpret_cast<void**>(record));
  return hr == BO_OK && !*record ? BO_E_NOTFOUND : hr;
}

ULONG CDataLayoutProjectSource::FeatureFlags() { return m_layout.FeatureFlags(); }
bool CDataLayoutProjectSource::HasWriteFeature() { return m_layout.HasWriteFeature(); }
ULONG CDataLayoutProjectSource::DiscProjectCount() { return ULONG(m_layout.DiscProjectCount()); }

std::optional<std::u16string> CDataLayoutProjectSource::DiscVolumeLabel(ULONG discNumber) {
  if (discNumber == 0 || discNumber > m_layout.DiscProjectCount()) return std::nullopt;
  InterfacePtr<ILayoutProject> each;
  InterfacePtr<IProjectEngine> disc;
  if (m_layout.GetInterface(ILayoutProject::kIid, discNumber - 1, each.PutVoid()) != BO_OK || !each ||
      disc.QueryFrom(each) != BO_OK)
    return std::nullopt;
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(disc.Get());
  if (!fileSystem) return std::nullopt;
  return ReadString(fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
}

// --- the worker's project-file steps ---

HRESULT CDataLayout::LoadProjectFile(const std::u16string& path, uintptr_t) {
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(m_spProject.Get());
  if (!fileSystem) return BO_E_NOTREADY;
  InterfacePtr<IKflContainer> settings;
  CProjectImpl::GetInterface(IKflContainer::kIid, 0, settings.PutVoid());
  InterfacePtr<IProgress> progress = CurrentProgress();
  TreeValidation validation(fileSystem.Get(), [this] {
    SetFileFilter(ReadString(static_cast<IDataLayout*>(this), AttrFileFilterText).value_or(u"").c_str());
  });
  ProjectLoadTarget target;
  target.fileSystem = fileSystem.Get();
  target.layout = static_cast<IDataLayout*>(this);
  target.settings = settings.Get();
  target.progress = progress.Get();
  target.setValidation = [&](bool on) { validation.Set(on); };
  const HRESULT hr = LoadDataProjectFile(path, target);
  if (hr != BO_OK) LogLevel2(u"CDataLayout::LoadProjectFile(), %s not loaded: %d\n", path, hr);
  return hr;
}

HRESULT CDataLayout::SaveProjectFile(const std::u16string* path, uintptr_t) {
  if (!path) return BO_E_BUSY;
  CDataLayoutProjectSource source(*this);
  std::u16string error;
  if (SaveDataProjectFile(&source, *path, &error)) return BO_OK;
  // What the writer refused (a node and a character, a write that failed) goes on the
  // progress object's error list with the file; the template adds the result after it.
  SetErrorText(CurrentProgress().Get(), BO_E_WRITEFAILED, (u": " + *path + u": " + error).c_str());
  return BO_E_WRITEFAILED;
}

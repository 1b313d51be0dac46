/*
 * Builds the data project around one file-system object, which holds the attributes while the
 * project forwards to it. Initialize has to succeed first, because the query and GetEngineObject
 * use that object without a null check. The free functions work on plain attribute containers: one
 * copies values across, one adds a device collection, and one reports a refused recording on a
 * progress object.
 */
#include "EngineDataProject.h"

#include "EngineRootObject.h"
#include "Progress.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/PlatformWrappers.h"

ULONG CopyEveryAttribute(IAttributeContainer* target, IAttributeContainer* source) {
  if (!target || !source) return 0;
  ULONG count = source->GetAttributeCount();
  ULONG copied = 0;
  for (ULONG i = 0; i < count; ++i) {
    ULONG id = 0, type = 0;
    if (source->GetAttributeByIndex(i, &id, &type) != BO_OK) continue;
    // A value that can't be read or copied is passed over and the loop goes on, so a result below
    // the source's count isn't an error.
    if (CopyAttributeByType(id, type, source, target) == BO_OK) ++copied;
  }
  return copied;
}

HRESULT RefuseRecording(IAttributeContainer* project, IProgress** slot) {
  // The failure goes into the progress object the call reports through, so a waiting caller
  // ends: the caller's own with "Re-use Progress interface" set, else one of the engine's,
  // handed out in the slot by the in/out rule (the overwritten value is released).
  if (!slot) return ENGINE_E_WRITE_UNAVAILABLE;
  InterfacePtr<IProgress> report;
  if (*slot && project->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE)) {
    report.Assign(*slot);
  } else {
    InterfacePtr<CProgress> made;
    if (MakeObject<CProgress>(made.Put()) != BO_OK) return ENGINE_E_WRITE_UNAVAILABLE;
    report = made;
    ReplaceInSlot(slot, report.Get());
  }
  // The error goes in before the progress turns inactive, so a caller polling for the end finds
  // the reason already there.
  report->AddError(ENGINE_E_WRITE_UNAVAILABLE, nullptr);
  report->SetActive(0);
  return ENGINE_E_WRITE_UNAVAILABLE;
}

HRESULT AddDeviceCollection(IAttributeContainer* project) {
  InterfacePtr<CDeviceCollection> devices;
  HRESULT hr = MakeObject<CDeviceCollection>(devices.Put());
  if (hr == BO_OK) hr = devices->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, EngineTempPath().c_str());
  if (hr == BO_OK) hr = project->AddInterface(IDeviceCollection::kIid, devices.Get(), true);
  return hr;
}

HRESULT CEngineDataProject::Initialize() {
  HRESULT hr = MakeObject<CFileSystemObject>(m_fileSystem.Put());
  if (hr != BO_OK) return hr;
  // Has to come before AddDeviceCollection, which stores its entry through this project and so
  // through m_target. m_fileSystem keeps the target alive.
  m_target = static_cast<IFileSystemObject*>(m_fileSystem.Get());
  return AddDeviceCollection(this);
}

HRESULT CEngineDataProject::InternalQueryInterface(REFIID iid, void** out) {
  if (out && IsEqualGUID(iid, IFileSystemObject::kIid)) return m_fileSystem->QueryInterface(iid, out);
  return QueryFromMap(iid, out);
}

HRESULT CEngineDataProject::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = static_cast<IFileSystemObject*>(m_fileSystem.Get());
  (*out)->AddRef();
  return BO_OK;
}

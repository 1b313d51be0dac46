#include "EngineDataProject.h"

#include "EngineAttributes.h"
#include "EngineRootObject.h"

using namespace engine_attr;

namespace {
constexpr ULONG kProjectSizeInBlocks = 0x20000A6;  // "Project Size in Blocks"
constexpr ULONGLONG kBlockBytes = 2048;
}  // namespace

ULONG CopyEveryAttribute(IAttributeContainer* target, IAttributeContainer* source) {
  if (!target || !source) return 0;
  ULONG count = source->GetAttributeCount();
  ULONG copied = 0;
  for (ULONG i = 0; i < count; ++i) {
    ULONG id = 0, type = 0;
    if (source->GetAttributeByIndex(i, &id, &type) != BO_OK) continue;
    target->CopyAttribute(id, source);
    ++copied;
  }
  return copied;
}

HRESULT RefuseRecording(IProgress** progress) {
  // The caller's progress object learns the failure too, so a waiting caller ends.
  if (progress && *progress) {
    (*progress)->AddError(ENGINE_E_WRITE_UNAVAILABLE, nullptr);
    (*progress)->SetActive(0);
  }
  return ENGINE_E_WRITE_UNAVAILABLE;
}

HRESULT CEngineDataProject::Create(CEngineDataProject** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  auto* project = new (std::nothrow) CEngineDataProject();
  if (!project) return BO_E_OUTOFMEMORY;
  project->AddRef();
  CFileSystemObject* fileSystem = nullptr;
  InterfacePtr<IDeviceCollection> devices;
  HRESULT hr = project->HasStore() ? CFileSystemObject::Create(&fileSystem) : BO_E_OUTOFMEMORY;
  if (hr == BO_OK) {
    project->m_fileSystem.Attach(fileSystem);
    hr = CreateAttributeObject<CDeviceCollection>(devices.Put());
  }
  if (hr == BO_OK) hr = devices->SetString(kTempPath, EngineTempPath().c_str());
  if (hr == BO_OK) hr = project->AddInterface(IDeviceCollection::kIid, devices.Get(), true);
  if (hr != BO_OK) {
    project->Release();
    return hr;
  }
  *out = project;
  return BO_OK;
}

ULONG CEngineDataProject::GetLong(ULONG id) {
  if (id == kProjectSizeInBlocks) {
    // Every file in whole blocks, one block per folder.
    CLayoutNode* root = m_fileSystem->Root();
    std::lock_guard<std::recursive_mutex> guard(root->Tree()->lock);
    ULONGLONG blocks = 1;
    std::vector<const CLayoutNode*> pending{root};
    while (!pending.empty()) {
      const CLayoutNode* folder = pending.back();
      pending.pop_back();
      for (CLayoutNode* child : folder->Children()) {
        if (child->IsFolder()) {
          ++blocks;
          pending.push_back(child);
        } else {
          blocks += (child->GetLongLong(kFileSize64) + kBlockBytes - 1) / kBlockBytes;
        }
      }
    }
    return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(blocks);
  }
  return CAttributeForwarder::GetLong(id);
}

HRESULT CEngineDataProject::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = static_cast<IFileSystemObject*>(m_fileSystem.Get());
  (*out)->AddRef();
  return BO_OK;
}

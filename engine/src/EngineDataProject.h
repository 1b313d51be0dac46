#pragma once
// CEngineDataProject: the engine data project (CLSID_EngineDataProject). It keeps every
// attribute it is handed, owns its file-system object (GetEngineObject) and its device
// collection (GetInterface (IDeviceCollection, 0)), and lists registered sinks by IID.
// Writing media is not part of this engine yet: prepare and write answer 0x21000021.
//
// Threads: any; the members are made in Create and never replaced.
#include "CallbackSinks.h"
#include "DeviceCollection.h"
#include "EngineObject.h"
#include "FileSystemObject.h"
#include "engine/EngineProject.h"
#include "runtime/QueryCallback.h"

// Copies every attribute of source onto target; the number copied.
ULONG CopyEveryAttribute(IAttributeContainer* target, IAttributeContainer* source);

// Shared by the engine's projects: prepare and write fail clearly until the engine writes.
HRESULT RefuseRecording(IProgress** progress);

class CEngineDataProject : public CEngineObject<CEngineDataProject, IProjectEngine, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineDataProject";

  static HRESULT Create(CEngineDataProject** out);

  // Live "Project Size in Blocks".
  ULONG GetLong(ULONG id) override;

  ENGINE_CALLBACK_REGISTRATION

  ULONG CopyAllAttributes(IAttributeContainer* source) override { return CopyEveryAttribute(this, source); }
  HRESULT PrepareForRecording(IProgress** progress) override { return RefuseRecording(progress); }
  HRESULT WriteToTargets(IProgress** progress) override { return RefuseRecording(progress); }
  HRESULT RecordFinish() override { return BO_OK; }
  HRESULT GetEngineObject(IBoUnknown** out) override;

  CFileSystemObject* FileSystemObject() const { return m_fileSystem.Get(); }

 private:
  InterfacePtr<CFileSystemObject> m_fileSystem;
};

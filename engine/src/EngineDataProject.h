#pragma once
// CEngineDataProject: the engine data project (CLSID_EngineDataProject). It and its
// file-system object (GetEngineObject) are one set of attributes: the project's attribute
// methods are the file-system object's, so "Volume Label", the file-system switches, "File
// Count", the device collection (GetInterface (IDeviceCollection, 0)), the boot information and
// the registered sinks read the same through either; asked for IFileSystemObject, the project
// answers its file-system object. Prepare, write and finish write a session of the tree onto
// the first target device's medium (DataSession).
//
// Threads: any; the members are made in Initialize and never replaced.
#include "CallbackSinks.h"
#include "DeviceCollection.h"
#include "EngineObject.h"
#include "FileSystemObject.h"
#include "engine/EngineProject.h"
#include "runtime/QueryCallback.h"
#include "platform/Thread.h"

#include <memory>
#include <mutex>

class DataSession;

// Copies every attribute of source onto target by the type each value is held under (64-bit,
// pointer and pointer-array values included); the number actually copied, so values the
// target refuses and empty ones are not counted.
ULONG CopyEveryAttribute(IAttributeContainer* target, IAttributeContainer* source);

// Gives a project its device collection (GetInterface (IDeviceCollection, 0)), whose "Temp
// Path directory ending with a backslash" is the engine's temporary folder.
HRESULT AddDeviceCollection(IAttributeContainer* project);

// Shared by the engine's projects: prepare and write fail clearly until the engine writes; the
// progress slot follows the in/out rule (EngineProgress.h).
HRESULT RefuseRecording(IAttributeContainer* project, IProgress** slot);

class CEngineDataProject : public CDelegatingObject<CEngineDataProject, IProjectEngine, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineDataProject";

  // Makes the file-system object whose attributes these are, and the device collection.
  HRESULT Initialize();

  HRESULT InternalQueryInterface(REFIID iid, void** out) override;

  ENGINE_CALLBACK_REGISTRATION

  ULONG CopyAllAttributes(IAttributeContainer* source) override { return CopyEveryAttribute(this, source); }
  // The engine lays out and writes the session itself (EngineDataProjectRecording.cpp):
  // prepare checks and lays out the tree onto the first target's medium, write runs on an
  // operation thread of its own and reports on its progress, finish waits for it.
  HRESULT PrepareForRecording(IProgress** progress) override;
  HRESULT WriteToTargets(IProgress** progress) override;
  HRESULT RecordFinish() override;
  HRESULT GetEngineObject(IBoUnknown** out) override;

  CFileSystemObject* FileSystemObject() const { return m_fileSystem.Get(); }

  ~CEngineDataProject() override;

 private:
  void JoinWrite();
  bool Writing();

  InterfacePtr<CFileSystemObject> m_fileSystem;
  std::mutex m_recordLock;  // guards the prepared session and the write thread
  std::shared_ptr<DataSession> m_session;
  std::unique_ptr<plat::Thread> m_writer;
};

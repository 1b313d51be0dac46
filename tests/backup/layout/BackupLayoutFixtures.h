#pragma once
// A backup layout made through its class-factory entry over the engine stand-in, its engine
// tree, and a wait for the operations it posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backuplayout/BackupLayout.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/ProgressErrors.h"

namespace tmtest {

struct Backup {
  Backup() {
    EXPECT_EQ(CreateBackupLayout(IDataLayout::kIid, reinterpret_cast<void**>(main.Put())), BO_OK);
    object = static_cast<CBackupLayout*>(main.Get());
    EXPECT_EQ(backup.QueryFrom(main), BO_OK);
    InterfacePtr<IBoUnknown> engineObject;
    EXPECT_EQ(main->GetEngineObject(engineObject.Put()), BO_OK);
    EXPECT_EQ(fileSystem.QueryFrom(engineObject), BO_OK);
  }
  std::u16string Name() { return ReadString(main.Get(), ATTR_BACKUP_NAME).value_or(u""); }

  InterfacePtr<IDataLayout> main;
  InterfacePtr<IBackupLayout> backup;
  CBackupLayout* object = nullptr;  // not owned: main holds it
  InterfacePtr<IFileSystemObject> fileSystem;
};

// Posts an operation and waits for its result; the progress object's error codes in errors.
template <class Post>
HRESULT RunPosted(Post post, std::vector<ULONG>* errors = nullptr) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = post(progress.Put());
  if (hr != BO_OK) return hr;
  if (!progress) return BO_E_NOTFOUND;
  hr = progress->GetStatus(INFINITE);
  if (errors) *errors = ProgressErrors(progress.Get());
  return hr;
}

inline HRESULT Load(Backup& backup, const std::u16string& masterFile, std::vector<ULONG>* errors = nullptr) {
  return RunPosted([&](IProgress** p) { return backup.main->LoadProject(masterFile.c_str(), p); }, errors);
}

inline HRESULT Save(Backup& backup, std::vector<ULONG>* errors = nullptr) {
  return RunPosted([&](IProgress** p) { return backup.main->SaveProject(u"ignored", p); }, errors);
}

}  // namespace tmtest

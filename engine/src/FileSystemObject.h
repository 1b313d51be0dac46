#pragma once
// CFileSystemObject: the file system of an engine data project, the owner of its layout tree.
// It holds the file-system settings as attributes ("Volume Label", the ISO 9660, Joliet and
// UDF switches...), answers "File Count" and "Folder Count" live from the tree, and carries
// the name rules, the file filter and the boot information.
//
// Threads: any. The tree has its own lock (LayoutTree); the filter patterns and settings are
// guarded by m_mutex, which the tree's checks take while the tree lock is held (never the
// other way round). Validations and session imports run on threads of their own, which hold
// the root and their progress object but never this object; the destructor waits for them.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LayoutNode.h"
#include "CallbackSinks.h"
#include "Progress.h"
#include "engine/EngineLayoutTree.h"
#include "platform/Thread.h"
#include "EngineObject.h"
#include "runtime/QueryCallback.h"

class CBootInfo : public CEngineObject<CBootInfo, IBootInfo> {
 public:
  static constexpr const char16_t* kClassName = u"CBootInfo";
};

// Imports a disc's session (a session or track object of the engine) into a tree. The media
// side of the engine installs it; without one, imports answer BO_E_NOTSUPPORTED.
using SessionImporter = std::function<HRESULT(IBoUnknown* session, IFolderNode* root, CProgress* progress)>;
void SetSessionImporter(SessionImporter importer);

class CFileSystemObject : public CEngineObject<CFileSystemObject, IFileSystemObject, ICallbackRegistration>,
                          public ILayoutTreeOwner {
 public:
  static constexpr const char16_t* kClassName = u"CFileSystemObject";

  CFileSystemObject();
  ~CFileSystemObject() override;

  // Made with its root and boot information; AddRef'd into out.
  // Makes the root folder and the boot information; BO_E_OUTOFMEMORY when they cannot be made.
  HRESULT Initialize();

  // Live "File Count", "Folder Count", "Project Size in Blocks" and, unless one was set,
  // an estimate of "File System overhead for a data project".
  ULONG GetLong(ULONG id) override;

  ENGINE_CALLBACK_REGISTRATION

  HRESULT GetRootFolder(IFolderNode** root) override;
  HRESULT CancelLoad() override;
  HRESULT SelectFileSystem(ULONG kind) override;
  HRESULT ValidateLayout(IProgress** progress) override;
  BOOL IsValidName(const char16_t* name, ULONG kind) override;
  HRESULT MakeValidName(const char16_t* name, ULONG kind, char16_t** valid) override;
  HRESULT ClearPatterns() override;
  HRESULT SetIncludePatterns(ULONG count, const char16_t* const* patterns) override;
  HRESULT SetExcludePatterns(ULONG count, const char16_t* const* patterns) override;
  BOOL PassesFilter(const char16_t* name) override;
  HRESULT GetCommonFileTime(BOOL* sameTime, ULONGLONG* time) override;
  HRESULT SetSettings(ULONG characterSet, ULONG isoLevel, BOOL deepDirectories) override;
  HRESULT GetSettings(ULONG* characterSet, ULONG* isoLevel, BOOL* deepDirectories) override;
  HRESULT GetBootInfo(IBootInfo** bootInfo) override;
  HRESULT GetNodeCounts(ULONG* files, ULONG* folders) override;
  HRESULT GetImportedSession(IBoUnknown** session) override;
  HRESULT ImportSessionLayout(IBoUnknown* session, IProgress** operation) override;

  // ILayoutTreeOwner
  bool DupChecking() override;
  bool NameChecking() override;
  bool NameIsValid(const std::u16string& name) override;
  bool FileIsFilteredOut(const std::u16string& name, DWORD attributes, ULONGLONG size) override;
  ULONG DisplayNameAttribute() override;
  IFileSystemObject* FileSystem() override { return this; }

  CLayoutNode* Root() const { return m_root; }  // not AddRef'd

 private:
  ULONG SizeInBlocks();
  ULONG OverheadInBlocks();
  HRESULT StartOperation(std::function<HRESULT(CProgress*)> work, IProgress** operation);
  void JoinOperations();

  CLayoutNode* m_root = nullptr;  // owned reference
  InterfacePtr<IBootInfo> m_bootInfo;
  std::mutex m_mutex;
  std::vector<std::u16string> m_include;
  std::vector<std::u16string> m_exclude;
  ULONG m_characterSet = 1;
  ULONG m_isoLevel = 0;
  BOOL m_deepDirectories = 1;
  InterfacePtr<IBoUnknown> m_importedSession;
  std::vector<std::unique_ptr<plat::Thread>> m_operations;
};

// Name rules shared with the projects: what the file systems refuse in a name.
bool EngineNameIsValid(std::u16string_view name);
std::u16string EngineMakeValidName(std::u16string_view name);
// Wildcard match ("*", "?"), case ignored; a pattern that starts with "." matches the
// extension (".*" any name).
bool EnginePatternMatches(std::u16string_view pattern, std::u16string_view name);

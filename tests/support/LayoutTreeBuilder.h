#pragma once
// The one builder of engine layout trees for tests and benchmarks: an empty tree (the
// file-system object of a new engine data project, made through the engine's class factory),
// filled with the offline files and shapes of support/OfflineFiles.h. Header only: a target
// that uses LayoutTree links tm_orvath.
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "support/OfflineFiles.h"

namespace tmtest {

// An empty layout tree: a new engine data project, its file-system object and root folder.
// Every member is empty when the engine's factory refuses.
struct LayoutTree {
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  LayoutTree() {
    if (OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()) != BO_OK || !project) return;
    InterfacePtr<IBoUnknown> object;
    if (project->GetEngineObject(object.Put()) != BO_OK || fileSystem.QueryFrom(object) != BO_OK) return;
    fileSystem->GetRootFolder(root.Put());
  }
};

inline void BuildMixed(LayoutTree& tree) { BuildMixed(tree.root.Get()); }

}  // namespace tmtest

#pragma once
// The import of a disc's session into a data project's tree (IFileSystemObject::
// ImportSessionLayout): the files and folders of the medium's newest ISO 9660 tree, read
// through the volume layer, become nodes of the tree, files as offline nodes whose source is
// their path on the disc ("X:\dir\file") with "File is Imported" set. A folder of the tree
// that has the name already is entered; a file that has it is left as it is.
#include "Progress.h"
#include "engine/EngineLayoutTree.h"

// session: an ISession or ITrack of a disc. 4 for a null argument or another object, BO_E_NOTFOUND when
// the disc holds no file tree, BO_E_CANCELLED when cancelled; a node's failure otherwise.
HRESULT ImportDiscSession(IBoUnknown* session, IFolderNode* root, CProgress* progress);
// Makes ImportDiscSession the file-system objects' session importer (once).
void InstallSessionImporter();

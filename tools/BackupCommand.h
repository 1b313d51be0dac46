#pragma once
// What the backup sub-commands share: where a backup's work folder is, and a backup layout
// of the library loaded from it. A sub-command in a file of its own registers itself with
// SubcommandRegistrar under "backup" (Command.h); "tallowmere backup --help" lists it.
#include <optional>
#include <string>
#include <vector>

#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"

// The host folder that holds the work folders: $XDG_DATA_HOME/tallowmere/backups.
std::string BackupsFolder();
// The work folder of backup name (host path); nullopt for a name that is not one plain folder
// name (empty, over 255 bytes, ending in a space or a dot as "." and ".." do, a "/" or "\").
std::optional<std::string> BackupWorkFolder(const std::string& name);

// The backup's source folders as host paths.
std::vector<std::string> SourceFolders(IBackupLayout* backup);
// The first source folder of the backup that is not there (moved, deleted, unmounted, or no
// folder); empty when all are. A session without it would be written without its files.
std::string MissingSource(IBackupLayout* backup);

// A backup layout of the library with backup name loaded from its work folder. 0, or the exit
// code after the failure was reported (1; 2 for a name that is no folder name).
int LoadBackup(const std::string& name, InterfacePtr<IDataLayout>* layout, InterfacePtr<IBackupLayout>* backup);

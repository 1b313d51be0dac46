#pragma once
// Files of an optical or removable drive added to an engine layout tree, for the data commands'
// sources written "R:" (the drive's whole tree into the disc's root) or "R:\dir", "R:/dir" (that
// folder or file under its name). The files are read through the volume layer, so a disc in a
// recorder is a source like a host folder; names that cannot go on a disc are left out.
#include <string>

#include "HostTree.h"

// The drive letter and the path below its root ("" for the root) of a drive source; false for
// a text that names no optical or removable drive.
bool ParseVolumeSource(const std::string& text, char16_t* letter, std::u16string* below);
// Adds the drive source under root. False when the command must stop.
bool AddVolumeSource(IFolderNode* root, char16_t letter, const std::u16string& below, AddCounts* counts);

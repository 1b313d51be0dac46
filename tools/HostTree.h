#pragma once
// Host files and folders added to an engine layout tree, as the data commands take them:
// regular files and real folders (sorted by name, empty ones kept); links to folders below
// the top, FIFOs, devices and names that cannot go on a disc are left out with a warning.
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/EngineLayoutTree.h"

struct AddCounts {
  uint64_t files = 0, folders = 0, bytes = 0;
  uint64_t filtered = 0;  // files the project's file filter left out
};

// Adds one host file under folder, replacing a file of that name; a folder of that name stays.
// A file the project's file filter leaves out is counted, not added.
bool AddFile(IFolderNode* folder, const std::filesystem::path& path, const std::u16string& name, AddCounts* counts);
// A host folder named name under parent (merged with a folder of that name), with its entries.
bool AddFolder(IFolderNode* parent, const std::filesystem::path& path, const std::u16string& name, AddCounts* counts,
               int depth);
// A host entry at depth (0: named on the command line). False when the command must stop.
bool AddEntry(IFolderNode* folder, const std::filesystem::path& path, AddCounts* counts, int depth);

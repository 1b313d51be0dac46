#pragma once
// The glue between a data project and its project file: a text project file (or, failing
// its reading as text, a legacy binary one) loaded into the project's engine tree, settings,
// catalog name, boot information and application settings; the project saved in mode 1.
//
// One reader pass per load: the tree is read after the settings sections of the same open
// file. A load goes only into an empty project, and a load that fails or is cancelled leaves
// it empty again. Runs on the project's worker thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "framework/KflContainer.h"
#include "projectfile/InfRecords.h"
#include "projectfile/ProjectFileSource.h"
#include "runtime/AttributeContainer.h"

class CInfReader;

struct ProjectLoadTarget {
  IFileSystemObject* fileSystem = nullptr;  // the project's tree and file-system settings
  IAttributeContainer* layout = nullptr;    // the layout's own settings, or null
  IKflContainer* settings = nullptr;        // the settings record, or null
  IAttributeContainer* progress = nullptr;  // shows each source and asks for a cancel, or null
  // Switches the tree's name and duplicate checks; off during the load, on after it.
  std::function<void(bool on)> setValidation;
};

// The name and duplicate checks and the file filter of a tree while a file is loaded into it:
// all off for the load (a loaded file was checked when it was first added); then the checks
// as they were, and the filter as applyFilter sets it from the loaded settings (without one,
// as it was).
class TreeValidation {
 public:
  TreeValidation(IFileSystemObject* fileSystem, std::function<void()> applyFilter = {});
  void Set(bool on);

 private:
  IFileSystemObject* m_fileSystem;  // not owned
  std::function<void()> m_applyFilter;
  bool m_before[2] = {false, false};
  bool m_filteringBefore = false;
};

// Loads the file at path. BO_OK; BO_E_CANCELLED when the progress asked for a cancel;
// BO_E_BUSY when the project is not empty or the file cannot be loaded; BO_E_WRITEFAILED
// when it cannot be opened. A text project file is never retried as a legacy one.
HRESULT LoadDataProjectFile(std::u16string_view path, const ProjectLoadTarget& target);

// The tree of the file into the empty tree of fileSystem. On failure or cancel the tree is
// emptied again.
HRESULT PopulateDataBaseFromProjectFile(CInfReader& reader, std::u16string_view path, IFileSystemObject* fileSystem,
                                        IAttributeContainer* progress);

// How PopulateNextData puts a folder group into a tree.
struct GroupPopulation {
  // Incremental (a later session of a backup over the tree of the earlier ones): each folder
  // on a group's path is found, not made: level 0 is the tree's first folder whatever its
  // name (the session folder), level 1 the folder that carries the group's first-level source
  // path, deeper levels by long name; the group's own folder is made only when missing (at
  // level 1 named "D_%3.3d" after the folders already there); a file of a record's name
  // already in the folder is replaced.
  bool incremental = false;
  // The reader's first-level folders (null: none): a first-level folder made for a group
  // numbered n gets the source path of entry n (from 1).
  const std::vector<FirstLevelDirEntry>* firstLevel = nullptr;
  // The temporary folder (Windows form) that the files of "$UPNP_VOLUME$" records lie in.
  std::u16string tempFolder;
  // Only what a compare of sessions reads (names, source path, time, size, the first-level
  // folders' source paths): the records' source names, volume labels and fixed addresses are
  // not kept, so a file's node takes no store of further attributes.
  bool compareOnly = false;
};

// One folder group of a tree read into the tree under root: its folder, then each file
// record as an offline file (attributes, time, size, short name, volume, fixed address).
// Folders and files that cannot be added are logged and left out. False when the progress
// asks for a cancel, and for a group without folder path in an incremental load.
bool PopulateNextData(IFolderNode* root, const InfFolderGroup& group, IAttributeContainer* progress,
                      const GroupPopulation& how);

// The settings sections the reader read into the objects of target.
void LoadProjectSettings(const CInfReader& reader, const ProjectLoadTarget& target);
void LoadCatalogName(const CInfReader& reader, IAttributeContainer* layout);
void LoadBootInfo(const CInfReader& reader, IFileSystemObject* fileSystem);
bool LoadApplicationSettings(const CInfReader& reader, IKflContainer* settings);

// File attribute bits of a record's flag letters: r 1, h 2, s 4.
ULONG AttributeLettersToFlags(std::u16string_view letters);

// An audio project as its file is loaded into it: the layout record goes to loadRecord (the
// layout's own load), the data part of kinds 3 and 4 into data.fileSystem (null for kind 2),
// the application settings into data.settings.
struct AudioProjectLoadTarget {
  ProjectLoadTarget data;
  std::function<HRESULT(IKflContainer* record)> loadRecord;
  // Whether the project holds tracks or files already: a file loads only into an empty one.
  std::function<bool()> isEmpty;
  // Takes back what a load that failed after loadRecord added (tracks, the tree).
  std::function<void()> undo;
};

// Loads the audio project file at path (or a legacy binary one). The whole ":AUDIO" block is
// read and checked before the project changes, so a broken or cut file changes nothing.
// BO_OK; BO_E_BUSY when the project is not empty or the file holds no audio project that
// can be read; BO_E_WRITEFAILED when it cannot be opened; the layout's own failure.
HRESULT LoadAudioProjectFile(std::u16string_view path, const AudioProjectLoadTarget& target);
// The layout record of the file's ":AUDIO" block into root. False for a file without one,
// or whose block is not well formed: an unknown line, a record closed under another name,
// records nested deeper than the format allows, or a block that ends (or a file that ends)
// before its records are closed.
bool LoadAudioRecords(std::u16string_view path, KflContainer* root);
// One record level of the block: entries and child records up to its closing line. names:
// the opening names of the records above (the root's is never pushed).
bool ReadAudioRecords(CInfReader& reader, KflContainer& record, std::vector<std::u16string>& names);
// Saves the audio project in mode 2; the writer's result (error text in *error when given).
bool SaveAudioProjectFile(IProjectFileSource* project, std::u16string_view path, std::u16string* error = nullptr);

// Saves the project in mode 1; the writer's result (error text in *error when given).
bool SaveDataProjectFile(IProjectFileSource* project, std::u16string_view path, std::u16string* error = nullptr);

// A backup's files in its work folder: "LAYOUT.kfl" is first copied whole to "LAYOUT.kfl.bak"
// (when it exists; a failed copy ends the save before anything is written), then the current
// session's "LAYOUT_%d.inf" (mode 4, skipTree as given) and then "LAYOUT.kfl" (mode 3) are
// written; true only when every step succeeded.
bool SaveBackupProjectFiles(IProjectFileSource* backup, std::u16string_view workFolder, BYTE skipTree,
                            std::u16string* error = nullptr);
// "LAYOUT.kfl.bak" put whole in the place of "LAYOUT.kfl"; false when there is none or it fails.
bool RestoreBackupProjectFile(std::u16string_view workFolder);
// The [ApplicationSettings] section of the backup's "LAYOUT.kfl" rewritten from its record.
bool SaveApplicationSettings(IProjectFileSource* backup, std::u16string_view workFolder);

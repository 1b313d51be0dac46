#pragma once
// Helpers shared by the layouts, the writers and the backup code for the recording engine's
// objects and small file-system chores: attribute text, a project's root folder, target
// device, disc and temporary folder, temporary, time-stamped, numbered and unique names, UUID
// text, folders along a path, registry look-ups of application paths and the shared-files
// folder, and the file filter of a data project.
//
// Paths are Windows-form ("X:\dir\file"). Functions answering text give an empty text on
// every failure and never throw. Failed engine steps are logged with the failure line naming
// "OrvathHelper" (level 0); every interface obtained on the way is released.
#include <ctime>
#include <string>
#include <vector>

#include "engine/EngineDevices.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "runtime/AttributeContainer.h"
#include "runtime/InterfacePtr.h"

// ---- Attributes and engine objects ----------------------------------------------------------

// The STRING value of id; empty when it is absent (then logged at level 2 with the
// attribute's description) or the container is null.
std::u16string GetAttributeString(IAttributeContainer* container, ULONG id);
// The project's file-system object (its engine object); null when it has none.
InterfacePtr<IFileSystemObject> FileSystemOf(IProjectEngine* project);
// The project's root folder into *folder (cleared first): 4 null project or out pointer, 12
// no file-system object, 6 no root folder.
HRESULT GetRootFolder(IProjectEngine* project, IFolderNode** folder);
// The disc in the first target device of the project, AddRef'd; null when any step fails.
IDisc* GetFirstTargetDisc(IAttributeContainer* project);
// True when a target device of the project has "Device Type" 144.
bool HasTargetOfDeviceType144(IAttributeContainer* project);
// "File System overhead for a data project" of the project's file-system object; 0 without one.
ULONG GetFileSystemOverhead(IProjectEngine* project);
// "Temp Path directory ending with a backslash" of the project's device collection.
std::u16string GetEngineTempPath(IAttributeContainer* project);
// A new empty file, created exclusively (mode 0600) with a name beginning with "bexi_tm" in
// the engine's temporary folder (the system's when the engine names none); its path, or ""
// when it cannot be made. The caller removes it after use.
std::u16string MakeTempFileName(IAttributeContainer* project);
// The "Drive Letter" of the project's device followed by ":\".
std::u16string GetTargetDriveRoot(IAttributeContainer* project);
// Stores "Volume Label" = the base label followed by "_%02d" of number, the base cut so that
// the whole label fits "Maximum Volume ID Length in characters for selected file system" (0:
// no limit). 4 for a null container, else the setter's result; the label in *label when given.
HRESULT SetNumberedVolumeLabel(IAttributeContainer* container, ULONG number, const std::u16string& baseLabel,
                               std::u16string* label = nullptr);

// ---- Names, folders and the registry --------------------------------------------------------

// The name of the first file or folder that the path matches ("*" and "?" in its last part);
// there are no 8.3 names here, so this is its long name. Empty when nothing matches.
std::u16string GetShortFileName(const std::u16string& path);
// The value "Path" of HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion\App
// Paths\<exe>"; empty when missing or longer than the 2048-byte buffer it is read into.
std::u16string GetAppPath(const std::u16string& executable);
// "<CommonFilesDir>\Bexil shared\DllShared\" from HKEY_LOCAL_MACHINE
// "Software\Microsoft\windows\CurrentVersion"; empty when the value is missing or too long.
std::u16string GetSharedDllFolder();
// The local time as "yymmdd_hhmm".
std::u16string MakeTimeStamp();
std::u16string MakeTimeStamp(const std::tm& local);
// A new UUID as lowercase text (libuuid); empty on failure.
std::u16string CreateUuidString();
// A short (8.3-style) name for name that no child of folder has; empty after 999 tries.
std::u16string MakeUniqueName(IFolderNode* folder, IFileSystemObject* fileSystem, const std::u16string& name);
// Creates every folder along "X:\a\b\c" (existing ones are no failure). False for a path of
// 260 characters or more, one without the "X:\" start, or one with "." or ".." parts.
bool CreateNewDir(const char16_t* path);

// ---- File filter of a data project ----------------------------------------------------------

// The tokens between "," and ";" in order, empty ones and "exclude-system"/"exclude-hidden"
// left out. Always true.
bool SplitFilterPatterns(const std::u16string& filter, std::vector<std::u16string>& patterns);
// The patterns as an array of texts, the array and each text from allocator's Alloc; null
// with *count 0 for no patterns. Free with FreeFilterPatternArray.
char16_t** MakeFilterPatternArray(ISharedAllocator* allocator, ULONG* count, const char16_t* filter);
void FreeFilterPatternArray(ISharedAllocator* allocator, char16_t** patterns, ULONG count);
// Modes of a data project's file filter (AttrFileFilterMode, "FilterType" of its project
// file). One meaning for the engine's filter and the layout builder's disk scan alike, the one
// stored backups rely on (a converted backup carries "FilterType=2" with ".$cr" to leave its
// own enciphered copies out).
constexpr ULONG kFilterModeKeep = 1;  // only the files that match a pattern are kept
constexpr ULONG kFilterModeDrop = 2;  // the files that match a pattern are left out
// Sets the file filter of a data project's file-system object: kFilterModeKeep includes only
// the patterns, kFilterModeDrop excludes them, other modes (or no patterns) turn filtering off.
// The attribute filter flags (4 "exclude-system", 2 "exclude-hidden") are always stored, 0
// included.
HRESULT ApplyFileFilter(ULONG mode, const char16_t* filter, IFileSystemObject* fileSystem);

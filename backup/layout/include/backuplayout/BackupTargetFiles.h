#pragma once
// The layout-file copies a backup keeps for its later sessions' targets: the folder
// "InfOnTarget" of the work folder holds, per session, the layout file of the session's first
// disc, plain ("LAYOUT_%d.inf") or enciphered ("LAYOUT_%d.$cr", RC4 of the Enhanced provider
// under the backup password). An incremental session's target carries the copies of its chain
// (the newest full session and every session after it).
//
// Threads: the backup layout's worker; nothing here is shared.
#include <optional>
#include <string>
#include <vector>

#include "backuplayout/BackupLayout.h"
#include "engine/EngineLayoutTree.h"
#include "projectfile/InfRecords.h"

inline constexpr char16_t kCipheredSuffix[] = u".$cr";

// workFolder + "\InfOnTarget".
std::u16string InfOnTargetPath(const std::u16string& workFolder);
// name without its extension (from the last ".") and with ".$cr".
std::u16string CipheredInfName(const std::u16string& name);

// How a copy treats one that is there already.
enum class InfCopyMode : int {
  kKeep,     // a copy of either form is kept (a later disc of the session)
  kReplace,  // the copy is replaced whole and its other form removed (the session's first disc)
};

// Copies source into "InfOnTarget" as fileName, or enciphered under CipheredInfName(fileName)
// with password when encipher is set. BO_OK written or kept; 1 when the folder cannot be made,
// the source cannot be read, the copy or the encipherment fails, or an enciphered copy has no
// password. Written under a temporary name and renamed, so a reader never sees half a copy.
HRESULT CopyLayoutFileToInfOnTarget(const std::u16string& workFolder, const std::u16string& source,
                        const std::u16string& fileName, bool encipher, const std::u16string& password,
                        InfCopyMode mode);

// The copy of session's layout file in "InfOnTarget": "LAYOUT_<n>.inf" or "LAYOUT_<n>.$cr"
// (names matched without case); of two, the one written last. Its name, or nothing.
std::optional<std::u16string> FindInfOnTargetCopy(const std::u16string& workFolder, ULONG session);

// The sessions whose layout files an incremental session's target carries: from the newest
// full session before the last entry (the first entry when none is full) up to the entry
// before the last. Empty for an empty history or a full last entry. Session n is entry n - 1.
std::vector<ULONG> EarlierChainSessions(const std::vector<InfHistoryEntry>& history);

// True for a name of at most 8 characters, a dot and at most 3 more, of characters a short
// name may hold.
bool IsValidShortName(const std::u16string& name);
// The short name of a special file added to folder: the file's name on disk (GetShortFileName)
// when that is a valid short name, else a name made unique in folder from longName.
std::u16string SpecialFileShortName(IFolderNode* folder, IFileSystemObject* fileSystem, const std::u16string& path,
                                    const std::u16string& longName);

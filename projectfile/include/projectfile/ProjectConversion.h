#pragma once
// Conversion of a backup kept in the older project-file form (one "LAYOUT.kfl" of version 2)
// into the current form: a master file of version 8 with the current settings sections and a
// history of one session not yet burned, and "LAYOUT_1.inf" with the backup's first-level
// folders. Both files are built in a private folder beside the target, which is renamed into
// place last: a failed conversion leaves no target, so it can be tried again.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

// A backup name is joined into paths: true only for one plain component, without a drive
// colon or control characters.
bool IsPlainBackupName(std::u16string_view name);

// BO_OK converted; BO_E_WRITEFAILED (9) the target folder exists already; BO_E_BUSY (1) failed,
// also for a name that is no plain folder name. Bases are Windows-form folders.
HRESULT ConvertLegacyLayoutFile(std::u16string_view name, std::u16string_view sourceBase,
                                std::u16string_view targetBase);

// The same, writing each file through writeFile (a file name and its bytes; the platform's
// whole-file replacement by default).
using ConvertedFileWriter = std::function<DWORD(std::u16string_view path, const std::vector<uint8_t>& bytes)>;
HRESULT ConvertLegacyLayoutFile(std::u16string_view name, std::u16string_view sourceBase,
                                std::u16string_view targetBase, const ConvertedFileWriter& writeFile);

// The two files' texts from the legacy master's text (without byte-order mark); time is the
// first session's, in seconds since 1970.
std::u16string ConvertedProjectHead(std::u16string_view legacy, int64_t time);
std::u16string ConvertedLayoutFile(std::u16string_view legacy);

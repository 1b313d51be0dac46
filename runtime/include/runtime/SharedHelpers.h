#pragma once
// Free helpers shared by several subsystems: copying one typed attribute between containers,
// comparing the drive letters of two devices, comparing texts without regard to case, the track
// number of a CD audio track file, and the free space of a drive.
#include <string>
#include <string_view>

#include "runtime/AttributeContainer.h"

// Each copies the value of id from source to target and answers the target's set result, or
// the source's get result when that fails (then the target is untouched). Copies handed out by
// the source are freed through the source.
HRESULT CopyLongAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target);
HRESULT CopyBoolAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target);
HRESULT CopyLongArrayAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target);
HRESULT CopyStringAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target);
HRESULT CopyDataAttribute(ULONG id, IAttributeContainer* source, IAttributeContainer* target);

// True when the first characters of both devices' "Drive Letter", upper-cased, are the same;
// two null devices are the same, one null device or a device without the letter is not.
bool IsSameDriveLetter(IAttributeContainer* a, IAttributeContainer* b);

// Case-insensitive equality of wide texts; null reads as the empty text.
bool StrEqualNoCase(const char16_t* a, const char16_t* b);
bool StrEqualNoCase(std::u16string_view a, std::u16string_view b);

// The track number in the header of a CD audio track file (the 44-byte RIFF "CDDA" form).
// 0 and the number in track; 1 not such a file (track unchanged); 2 no memory; 4 null track;
// 9 the file cannot be opened or read.
HRESULT ReadCdaTrackNumber(const std::u16string& path, ULONG* track);

// Bytes free for the caller on the volume of a Windows-form root path; 0 on any failure.
ULONGLONG GetDiskFreeBytes(const std::u16string& rootPath);

// Cutting wide text without splitting a surrogate pair: the length of the longest head of
// at most maxUnits units, and the start of the longest tail of at most maxUnits units.
size_t Utf16HeadLength(std::u16string_view text, size_t maxUnits);
size_t Utf16TailStart(std::u16string_view text, size_t maxUnits);

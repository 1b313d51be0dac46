#pragma once
// Text conversions for code that hands text to 8-bit interfaces, and the copy of every
// attribute of one container into another except a list of ids.
#include <span>
#include <string>

#include "runtime/AttributeContainer.h"

// The wide file functions are always available here; the answer is kept once per process.
bool IsUnicodePlatform();

// The text in the system's ANSI code page (Windows-1252). An empty text, or one that does not
// convert losslessly, leaves out unchanged and answers false.
bool WStringToAnsi(const std::u16string& text, std::string& out);
bool WideToAnsi(const char16_t* text, std::string& out);

// Copies the value of id held under the store type code type (as GetAttributeByIndex gives it)
// from source to target, whatever the id's own type bits say, so that a ULONG-typed id carried
// as a pointer stays a pointer. 0 copied; BO_E_NOTFOUND when the source gives no value (an
// empty array, text or data block included); BO_E_NOTSUPPORTED for an unknown type code; else
// the target's refusal.
HRESULT CopyAttributeByType(ULONG id, ULONG type, IAttributeContainer* source, IAttributeContainer* target);

// Copies every value of the store type codes 1 to 5 (ULONG, BOOL, ULONG array, STRING, DATA)
// that excluded does not name; other codes are passed over, as are empty arrays, texts and
// data the source does not give. The first failing set, or a failing read of the attribute
// list, ends the copy with its code. The target keeps values the source lacks.
HRESULT CopyAttributesExcept(IAttributeContainer* source, IAttributeContainer* target,
                             std::span<const ULONG> excluded = {});

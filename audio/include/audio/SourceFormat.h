#pragma once
// What sources and effects alike answer about themselves.
#include "runtime/AttributeContainer.h"

// Writes the format attributes of a CD-DA element of length blocks into target: "Length in
// Blocks", "Source Type" 3, "Access Mode" 2352, "Data Mode" 10 and an empty "Resource path".
HRESULT WriteAudioFormat(IAttributeContainer* target, ULONG length);

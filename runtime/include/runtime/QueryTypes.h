#pragma once
// The query types a project's query clients are handed under AttrQueryType: a source disc
// wanted in its drive ("Drive Letter", "Volume Label", "Disc Unique Signature", "Title",
// "Artist/Performer"), and room for the cache ("Error Number" 17, "Temp Space Needed in MB").
// The engine's request for a writable medium is kQueryTypeWritableMedium (engine/EngineProject.h).
#include "platform/Types.h"

constexpr ULONG kQueryTypeDisc = 0x28;
constexpr ULONG kQueryTypeSpace = 0x50;

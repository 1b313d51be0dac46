#pragma once
#include "platform/Types.h"

// Windows file attribute bits kept in "Attributes".
constexpr DWORD kFileAttributeReadOnly = 0x1;
constexpr DWORD kFileAttributeHidden = 0x2;
constexpr DWORD kFileAttributeSystem = 0x4;
constexpr DWORD kFileAttributeDirectory = 0x10;

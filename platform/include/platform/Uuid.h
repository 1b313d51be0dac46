#pragma once
// UUID text through libuuid: lowercase, 36 characters, no braces.
#include <string>

#include "platform/Types.h"

namespace plat {

GUID NewGuid();
std::string GuidToLowerText(const GUID& id);  // "xxxxxxxx-xxxx-..." (36 characters)
// Upper-case brace form "{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}" and its parser.
std::string GuidToBraceText(const GUID& id);
bool ParseGuid(std::string_view text, GUID* out);  // with or without braces, any case

}  // namespace plat

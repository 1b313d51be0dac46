/*
 * Makes GUIDs and turns them into text and back, with libuuid generating and parsing the 16 bytes
 * and the GUID's number fields filled from them. The two byte converters are exact inverses, so a
 * value that passes through both is unchanged.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>

namespace plat {

namespace {

// libuuid keeps the bytes in network order; GUID keeps its first three fields as numbers.
GUID FromBytes(const uuid_t bytes) {
  GUID g{};
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  // The earlier byte is the high one: bytes 12 34 (hex) give 0x1234 on a host of either byte
  // order.
  g.Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
  g.Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

void ToBytes(const GUID& g, uuid_t bytes) {
  bytes[0] = uint8_t(g.Data1 >> 24);
  bytes[1] = uint8_t(g.Data1 >> 16);
  bytes[2] = uint8_t(g.Data1 >> 8);
  bytes[3] = uint8_t(g.Data1);
  bytes[4] = uint8_t(g.Data2 >> 8);
  bytes[5] = uint8_t(g.Data2);
  bytes[6] = uint8_t(g.Data3 >> 8);
  bytes[7] = uint8_t(g.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = g.Data4[i];
}

}  // namespace

GUID NewGuid() {
  uuid_t bytes;
  uuid_generate(bytes);
  return FromBytes(bytes);
}

std::string GuidToLowerText(const GUID& id) {
  uuid_t bytes;
  ToBytes(id, bytes);
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

std::string GuidToBraceText(const GUID& id) {
  // 32 hex digits, four hyphens, two braces and the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2, id.Data3,
                id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

bool ParseGuid(std::string_view text, GUID* out) {
  if (!out) return false;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  // uuid_parse needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  uuid_t bytes;
  if (uuid_parse(copy.c_str(), bytes) != 0) return false;
  *out = FromBytes(bytes);
  return true;
}

}  // namespace plat

#pragma once
// Attribute ids: the 32-bit keys of every typed value an object carries.
//
//   bits 31-28  namespace   0 shared with clients and the recording engine, 1 private
//   bits 27-24  value type  see AttrValueType
//   bits 23-0   number
//
// Ids are always compared whole. The value-type field and the type code a store keeps a
// value under (AttrStoreType) are two numberings; only the description text and the copy of
// one attribute between containers read the field. Private ids live in PrivateAttributeIds.h.
#include "platform/Types.h"

enum AttrValueType : ULONG {
  kAttrBool = 0,
  kAttrData = 1,
  kAttrUlong = 2,
  kAttrUlongArray = 3,
  kAttrString = 4,
  kAttrUlongLong = 5,
  kAttrPtr = 7,
  kAttrPointerArray = 8,
};

// Type codes of stored values, as GetAttributeByIndex reports them.
enum AttrStoreType : ULONG {
  kStoreUlong = 1,
  kStoreBool = 2,
  kStoreUlongArray = 3,
  kStoreString = 4,
  kStoreData = 5,
  kStoreUlongLong = 6,
  kStoreUlongLongArray = 7,
  kStorePtr = 8,
  kStorePointerArray = 9,
};

constexpr ULONG kAttrNamespaceShared = 0;
constexpr ULONG kAttrNamespacePrivate = 1;

constexpr ULONG AttributeNamespace(ULONG id) { return id >> 28; }
constexpr ULONG AttributeValueType(ULONG id) { return (id >> 24) & 0x0Fu; }
constexpr ULONG AttributeNumber(ULONG id) { return id & 0x00FFFFFFu; }
constexpr ULONG MakeAttributeId(ULONG space, ULONG valueType, ULONG number) {
  return (space << 28) | ((valueType & 0x0Fu) << 24) | (number & 0x00FFFFFFu);
}

// Shared ids the system's code uses, named after their description texts.
// BOOL
// DATA
// ULONG
constexpr ULONG ATTR_NUMBER_OF_CLIENTS_HANDLED = 0x20000E8;  // "Number of clients that already handled this callback"
constexpr ULONG ATTR_CLIENTS_ERROR_CODE = 0x20000E9;  // "Error code returned by clients that already handled this callback"
// STRING
constexpr ULONG ATTR_LOG_FILENAME = 0x4000015;

// The description table of the shared ids, in ascending order of id, ended by {0, nullptr}.
// An id listed twice (0x400003E) keeps both records; lookups take the first.
struct AttributeDescription {
  ULONG id;
  const char* text;
};
extern const AttributeDescription AttributeDescriptionTable[];
extern const size_t kAttributeDescriptionCount;  // records before the ending one

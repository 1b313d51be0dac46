#pragma once
// Windows-like scalar types, ids and result codes shared by every module.
#include <cstddef>
#include <cstdint>

using ULONG = uint32_t;
using LONG = int32_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using WCHAR = char16_t;
// Result codes are 32-bit: 0 is success, the system's own failures are small positive numbers,
// so callers test "!= 0", never the sign.
using HRESULT = uint32_t;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  constexpr bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// Four 32-bit words compared, as the runtime's id equality test does.
constexpr bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = 0x80004001u;
constexpr HRESULT E_NOINTERFACE = 0x80004002u;
constexpr HRESULT E_POINTER = 0x80004003u;
constexpr HRESULT E_FAIL = 0x80004005u;
constexpr HRESULT E_OUTOFMEMORY = 0x8007000Eu;
constexpr HRESULT E_INVALIDARG = 0x80070057u;
constexpr HRESULT RPC_E_CHANGED_MODE = 0x80010106u;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr size_t MAX_PATH = 260;

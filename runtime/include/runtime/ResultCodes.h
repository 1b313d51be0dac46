#pragma once
// The system's result codes, with their values. 0 is success; small positive codes name common
// failures; codes with a category in the top byte carry specific failures. Add new codes here
// (grouped by value), never as literals in code.
#include "platform/Types.h"

constexpr HRESULT BO_OK = 0;
constexpr HRESULT BO_E_BUSY = 1;              // refused while another operation runs; generic failure
constexpr HRESULT BO_E_OUTOFMEMORY = 2;       // out of memory, or object not created
constexpr HRESULT BO_E_NOTFOUND = 3;          // class not served, or nothing there
constexpr HRESULT BO_E_INVALIDARG = 4;        // null or invalid argument
constexpr HRESULT BO_E_NOTIMPLEMENTED = 5;    // not done here (the caller does it)
constexpr HRESULT BO_E_NOTCREATED = 6;        // module or object not created
constexpr HRESULT BO_E_CANCELLED = 7;         // cancelled by the user
constexpr HRESULT BO_E_WRITEFAILED = 9;       // a file write or open failed
constexpr HRESULT BO_E_NOTSUPPORTED = 11;     // not supported (effect kind, list change)
constexpr HRESULT BO_E_NOTREADY = 12;         // not ready, or already running
constexpr HRESULT BO_E_THREAD = 16;           // thread not created
constexpr HRESULT BO_E_NOTHANDLED = 18;       // a query client did not handle the query
constexpr HRESULT BO_E_MOREDISCS = 19;        // finish step: further discs remain

constexpr HRESULT BO_E_GENERIC = 0x30000001u;          // generic failure
constexpr HRESULT BO_E_CLIENTNOTREGISTERED = 0x30000002u;
constexpr HRESULT BO_E_NOTHINGTOCACHE = 0x32000001u;
constexpr HRESULT BO_E_WRONGDISC = 0x33000002u;        // wrong or missing disc
constexpr HRESULT BO_E_NOCODEC = 0x33000004u;          // codec module not available
constexpr HRESULT BO_E_WAVEOUT = 0x33000005u;          // wave output failure
constexpr HRESULT BO_E_NODECODER = 0x33000006u;        // no decoder for a file
constexpr HRESULT BO_E_NOTAUDIOTRACK = 0x3300000Bu;    // a CD track that is not an audio track
constexpr HRESULT BO_E_OTHERDISC = 0x3300000Cu;        // another disc than the source's
constexpr HRESULT BO_E_VERIFYCONTENT = 0x35000040u;    // verification mismatch: content
constexpr HRESULT BO_E_VERIFYSIZE = 0x35000041u;       // verification mismatch: size
constexpr HRESULT BO_E_VERIFYDATE = 0x35000042u;       // verification mismatch: date

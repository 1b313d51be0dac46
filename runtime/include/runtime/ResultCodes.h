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
constexpr HRESULT BO_E_OUTOFRANGE = 8;        // an index beyond the list
constexpr HRESULT BO_E_WRITEFAILED = 9;       // a file write or open failed
constexpr HRESULT BO_E_CALLAGAIN = 10;        // not taken yet: call again
constexpr HRESULT BO_E_NOTSUPPORTED = 11;     // not supported (effect kind, list change)
constexpr HRESULT BO_E_NOTREADY = 12;         // not ready, or already running
constexpr HRESULT BO_S_RUNNING = 13;          // status: the operation still runs
constexpr HRESULT BO_E_THREAD = 16;           // thread not created
constexpr HRESULT BO_E_FOLDERNOTCREATED = 17; // a target folder cannot be created, or too little space on a disc
constexpr HRESULT BO_E_NOTHANDLED = 18;       // a query client did not handle the query
constexpr HRESULT BO_E_MOREDISCS = 19;        // finish step: further discs remain

constexpr HRESULT BO_E_GENERIC = 0x30000001u;          // generic failure
constexpr HRESULT BO_E_CLIENTNOTREGISTERED = 0x30000002u;
constexpr HRESULT BO_E_NOTHINGTOCACHE = 0x32000001u;
constexpr HRESULT BO_E_SOURCEREAD = 0x32000003u;        // a source read failed with a system error
// Recording engine: device states (the media check waits through the first three and the
// two sense results) and engine failures.
constexpr HRESULT ENGINE_E_DEVICE_NOT_READY = 0x21000003u;
constexpr HRESULT ENGINE_E_DEVICE_BUSY = 0x2100000Du;
constexpr HRESULT ENGINE_E_DEVICE_NOT_READY_YET = 0x21000010u;
constexpr HRESULT ENGINE_E_SENSE_BECOMING_READY = 0x10040100u;  // sense 04h/01h
constexpr HRESULT ENGINE_E_SENSE_MEDIUM_CHANGED = 0x10280000u;  // sense 28h/00h
constexpr HRESULT ENGINE_E_SENSE_NO_MEDIUM = 0x103A0000u;       // sense 3Ah/00h
constexpr HRESULT ENGINE_E_MEDIUM_FULL = 0x21000020u;           // not enough free blocks on the medium
constexpr HRESULT ENGINE_E_WRITE_UNAVAILABLE = 0x21000021u;     // this engine cannot write that project yet
constexpr HRESULT ENGINE_E_READ_FAILED = 0x21000022u;          // blocks of the medium cannot be read
constexpr HRESULT ENGINE_E_NO_READ_MODE = 0x21000023u;         // a block read before a read mode was set
constexpr HRESULT ENGINE_E_TRAY_LOCKED = 0x21000024u;          // an eject while the tray is locked
constexpr HRESULT ENGINE_E_DUPLICATE_NAME = 0x21000030u;        // a child of that name exists
constexpr HRESULT ENGINE_E_INVALID_NAME = 0x21000031u;          // a name the file system refuses
constexpr HRESULT ENGINE_E_NODE_NOT_FOUND = 0x21000032u;        // no child of that name
constexpr HRESULT ENGINE_E_NOT_IN_TREE = 0x21000033u;           // a node outside a tree, or a move into its own subtree
constexpr HRESULT ENGINE_E_FILTERED = 0x21000034u;              // the file filter leaves the file out
constexpr HRESULT ENGINE_E_SOURCE_MISSING = 0x21000035u;        // a file's source cannot be read
// The engine's writing of data sessions: what a session is refused for, and how a write fails.
constexpr HRESULT ENGINE_E_FILE_TOO_LARGE = 0x21000040u;         // a file of 4 GiB or more (one extent only)
constexpr HRESULT ENGINE_E_TOO_MANY_FOLDERS = 0x21000041u;       // more than 65,535 folders
constexpr HRESULT ENGINE_E_NAME_TOO_LONG = 0x21000042u;          // a name longer than 103 UTF-16 units (Joliet)
constexpr HRESULT ENGINE_E_NAME_NOT_UCS2 = 0x21000043u;          // a name with a character beyond U+FFFF
constexpr HRESULT ENGINE_E_TOO_DEEP = 0x21000044u;               // deeper than 8 levels without deep directories
constexpr HRESULT ENGINE_E_MEDIUM_NOT_WRITABLE = 0x21000045u;    // a closed medium, or one the recorder did not write
constexpr HRESULT ENGINE_E_WRITE_FAILED = 0x21000046u;           // the medium's image cannot be written
constexpr HRESULT ENGINE_E_WRITE_INCOMPLETE = 0x21000047u;       // the write ended before the session was whole
constexpr HRESULT ENGINE_E_NO_EXTENT = 0x21000048u;              // a file listed on the disc without its extent
constexpr HRESULT ENGINE_E_OUTSIDE_TRACK = 0x21000049u;          // blocks outside the data track
constexpr HRESULT ENGINE_E_SOURCE_CHANGED = 0x2100004Au;         // a source is shorter than when it was laid out
constexpr HRESULT ENGINE_E_NOT_REGULAR_FILE = 0x2100004Bu;       // a source that is no regular file (FIFO, device)
constexpr HRESULT ENGINE_E_FILE_SYSTEM_TOO_LARGE = 0x2100004Cu;  // the file system outgrows its reserved track
constexpr HRESULT BO_E_WRONGDISC = 0x33000002u;        // wrong or missing disc
constexpr HRESULT BO_E_NOCODEC = 0x33000004u;          // codec module not available
constexpr HRESULT BO_E_WAVEOUT = 0x33000005u;          // wave output failure
constexpr HRESULT BO_E_NODECODER = 0x33000006u;        // no decoder for a file
constexpr HRESULT BO_E_TOOMANYTRACKS = 0x33000008u;   // an audio project with more tracks than a disc takes
constexpr HRESULT BO_E_NOTMODIFIABLE = 0x33000009u;  // the project plays or is prepared: no edits
constexpr HRESULT BO_E_TOOLONG = 0x3300000Au;          // an audio project longer than a disc allows
constexpr HRESULT BO_E_NOTAUDIOTRACK = 0x3300000Bu;    // a CD track that is not an audio track
constexpr HRESULT BO_E_OTHERDISC = 0x3300000Cu;        // another disc than the source's
constexpr HRESULT BO_E_ATTRIBUTELOCKED = 0x35000001u;  // attribute locked
constexpr HRESULT BO_E_WRONGPASSWORD = 0x35000002u;    // the password does not fit the file
constexpr HRESULT BO_E_NOTHINGTOBACKUP = 0x35000003u;  // an incremental session with nothing in it
constexpr HRESULT BO_E_SESSIONEXISTS = 0x35000005u;    // the session folder is in the tree already
constexpr HRESULT BO_E_DISCNOTIMPORTABLE = 0x35000020u;  // the disc is no appendable data disc
constexpr HRESULT BO_E_VERIFYCONTENT = 0x35000040u;    // verification mismatch: content
constexpr HRESULT BO_E_VERIFYSIZE = 0x35000041u;       // verification mismatch: size
constexpr HRESULT BO_E_VERIFYDATE = 0x35000042u;       // verification mismatch: date
constexpr HRESULT CRYPT_E_NOLIBRARY = 0x80040400u;      // cipher service: CryptoAPI library not loaded
constexpr HRESULT CRYPT_E_BADPASSWORD = 0x80040402u;    // password missing, under 6 characters, or without a narrow form
constexpr HRESULT CRYPT_E_NOCONTEXT = 0x80040403u;      // no provider context
constexpr HRESULT CRYPT_E_KEYDERIVATION = 0x80040404u;  // hashing or key derivation failed
constexpr HRESULT CRYPT_E_LENGTH = 0x80040405u;         // length not a block multiple, or head buffer too small
constexpr HRESULT CRYPT_E_ENCRYPT = 0x80040406u;        // enciphering or a provider query failed
constexpr HRESULT CRYPT_E_DECRYPT = 0x80040407u;        // deciphering failed, or a file could not be read
constexpr HRESULT CRYPT_E_NOKEY = 0x80040408u;          // the slot has no key
constexpr HRESULT CRYPT_E_WRONGPASSWORD = 0x80040409u;  // the head's check block does not match
constexpr HRESULT CRYPT_E_BADSLOT = 0x80040410u;        // empty or out-of-range slot, or head algorithm not found
constexpr HRESULT CRYPT_E_NOCURRENTSLOT = 0x80040411u;  // no current slot, or the slot is not registered
constexpr HRESULT CRYPT_E_NOFREESLOT = 0x80040412u;     // no free slot, or the index equals the table size
constexpr HRESULT CRYPT_E_HEADFORMAT = 0x80040413u;     // unknown head format byte

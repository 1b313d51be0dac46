#pragma once
// Attribute ids the engine's objects read, answer or compute, with their description texts.
#include "platform/Types.h"

namespace engine_attr {
// BOOL
constexpr ULONG kFileFilteringEnabled = 0x48;          // "File Filtering Enabled"
constexpr ULONG kCancelRequested = 0x7C;               // "Overall Progress Operation Cancel was requested"
constexpr ULONG kReuseProgress = 0xC1;                 // "Re-use Progress interface"
constexpr ULONG kDupChecking = 0xC7;                   // "Enable dup checking when adding nodes, true by default"
constexpr ULONG kHasBootInfo = 0xCB;                   // "Project Has Bootable Information"
constexpr ULONG kNameChecking = 0xCC;                  // "Enables name checking with file system for AddSingleFile/Folder"
constexpr ULONG kFileTimeChecking = 0xDC;              // "File time checking is enabled"
constexpr ULONG kFileIsImported = 0x4D;                // "File is Imported"
// ULONG
constexpr ULONG kDeviceType = 0x2000001;               // "Device Type"
constexpr ULONG kTrackCount = 0x200000D;               // "Track Count"
constexpr ULONG kSessionCount = 0x200000E;             // "Session Count"
constexpr ULONG kDeviceCount = 0x2000017;              // "Device Count"
constexpr ULONG kTrackNumber = 0x2000019;              // "Track Number"
constexpr ULONG kLengthInBlocks = 0x200001D;           // "Length in Blocks"
constexpr ULONG kErrorCount = 0x200002E;               // "Error Count"
constexpr ULONG kErrorNumber = 0x200002F;              // "Error Number"
constexpr ULONG kProcessedLength = 0x2000041;          // "Processed Length in Blocks"
constexpr ULONG kCurrentPartialIndex = 0x2000044;      // "Index of current partial progress operation"
constexpr ULONG kPartialCount = 0x2000045;             // "Progress Partial count"
constexpr ULONG kFolderCount = 0x2000061;              // "Folder Count"
constexpr ULONG kFileCount = 0x2000062;                // "File Count"
constexpr ULONG kAttributes = 0x200006D;               // "Attributes"
constexpr ULONG kNodeLevel = 0x2000076;                // "Node Level in Layout Tree"
constexpr ULONG kNodesInFolder = 0x2000077;            // "Number of nodes in folder"
constexpr ULONG kNodeType = 0x2000079;                 // "Node Type"
constexpr ULONG kOperationStatus = 0x200009A;          // "Overall Progress Operation Status"
constexpr ULONG kProjectSizeInBlocks = 0x20000A6;      // "Project Size in Blocks"
constexpr ULONG kDefaultLanguageId = 0x20000A8;        // "Default Language ID"
constexpr ULONG kFileSystemType = 0x20000B6;           // "File System Type"
constexpr ULONG kProjectType = 0x20000BC;              // "Project Type"
constexpr ULONG kFileSystemOverhead = 0x20000BD;       // "File System overhead for a data project"
constexpr ULONG kAudioTrackCount = 0x20000C0;          // "Audio Track Count"
constexpr ULONG kDataStreamPointer = 0x20000CE;        // "Data Stream Pointer"
constexpr ULONG kDisplayNameAttribute = 0x20000D0;     // "AttributeID of the display name"
constexpr ULONG kFilterByAttributes = 0x20000E1;       // "Filter Based on File Attributes"
constexpr ULONG kFilterMaxSizeHigh = 0x20000E2;        // "Filter Based on MAX File Size, High WORD"
constexpr ULONG kFilterMaxSizeLow = 0x20000E3;         // "Filter Based on MAX File Size, Low WORD"
constexpr ULONG kFilterMinSizeHigh = 0x20000E4;        // "Filter Based on MIN File Size, High WORD"
constexpr ULONG kFilterMinSizeLow = 0x20000E5;         // "Filter Based on MIN File Size, Low WORD"
constexpr ULONG kFileTimeHigh = 0x20000ED;             // "FILETIME High DWORD"
constexpr ULONG kFileTimeLow = 0x20000EE;              // "FILETIME Low DWORD"
constexpr ULONG kFindDataPointer = 0x2000102;          // "Pointer to a WIN32_FIND_DATAW structure for adding offline files"
// STRING
constexpr ULONG kDriveLetter = 0x4000005;              // "Drive Letter"
constexpr ULONG kErrorString = 0x4000014;              // "Error String"
constexpr ULONG kLogFilename = 0x4000015;              // "Log Filename"
constexpr ULONG kTempPath = 0x4000016;                 // "Temp Path directory ending with a backslash"
constexpr ULONG kVolumeLabel = 0x400001B;              // "Volume Label"
constexpr ULONG kLongName = 0x4000025;                 // "Long Name"
constexpr ULONG kShortName = 0x4000026;                // "Short Name"
constexpr ULONG kLongPathName = 0x4000029;             // "Long Path Name"
constexpr ULONG kShortPathName = 0x400002A;            // "Short Path Name"
constexpr ULONG kLongLayoutPathName = 0x400002B;       // "Long Layout Path Name"
constexpr ULONG kShortLayoutPathName = 0x400002C;      // "Short Layout Path Name"
constexpr ULONG kName = 0x400003F;                     // "Name"
// 64-bit
constexpr ULONG kFileTime64 = 0x5000001;               // "FILETIME 64 bit"
constexpr ULONG kFileSize64 = 0x5000002;               // "File Size in Bytes 64 bit"
}  // namespace engine_attr

// Windows file attribute bits kept in "Attributes".
constexpr DWORD kFileAttributeReadOnly = 0x1;
constexpr DWORD kFileAttributeHidden = 0x2;
constexpr DWORD kFileAttributeSystem = 0x4;
constexpr DWORD kFileAttributeDirectory = 0x10;

#pragma once
// Attribute ids of devices, discs, sessions, tracks and readers, beside those of
// EngineAttributes.h, with their description texts; and the values the media objects give them.
#include "platform/Types.h"

namespace media_attr {
// BOOL
constexpr ULONG kIsOpen = 0x7F;                        // "Is Open (applies to ISession, IDisc...)"
constexpr ULONG kIsLast = 0x80;                        // "Is Last (applies to ISession, ITrack...)"
constexpr ULONG kIsCdMedium = 0xB7;                    // "Is CD Medium Type (otherwise is a DVD)"
constexpr ULONG kUseRiffHeader = 0xBE;                 // "Use RIFF Header"
// ULONG
constexpr ULONG kDiscMediumType = 0x200000B;           // "Disc Medium Type"
constexpr ULONG kCapacity = 0x2000010;                 // "Capacity"
constexpr ULONG kNumber = 0x2000011;                   // "Number"
constexpr ULONG kBlockSize = 0x2000012;                // "Block Size"
constexpr ULONG kAccessMode = 0x2000013;               // "Access Mode"
constexpr ULONG kDataMode = 0x200001B;                 // "Data Mode"
constexpr ULONG kAddressInBlocks = 0x200001C;          // "Address in Blocks"
constexpr ULONG kSessionNumber = 0x2000020;            // "Session Number"
constexpr ULONG kDiscUniqueSignature = 0x2000037;      // "Disc Unique Signature"
constexpr ULONG kCurrentProgressPhase = 0x2000043;     // "Current Progress Phase"
constexpr ULONG kDiscStatus = 0x2000047;               // "Disc Status"
constexpr ULONG kUsedBlocks = 0x2000080;               // "Used Blocks On Disc"
constexpr ULONG kAvailableBlocks = 0x2000081;          // "Available Blocks On Disc"
constexpr ULONG kTrackPositionIndex = 0x20000F1;       // "Track Position Index On Disc"
// ULONG array
constexpr ULONG kTrackNumbers = 0x3000018;             // "Track Numbers"
// STRING
constexpr ULONG kVendorName = 0x4000001;               // "Vendor Name"
constexpr ULONG kProductName = 0x4000002;              // "Product Name"
constexpr ULONG kTitle = 0x4000008;                    // "Title"
constexpr ULONG kPerformer = 0x4000009;                // "Artist/Performer"
constexpr ULONG kFileName = 0x4000037;                 // "File Name"
}  // namespace media_attr

// "Data Mode" of tracks: CD-DA audio, Mode 1 and Mode 2 (XA) data.
constexpr ULONG kDataModeAudio = 10;
constexpr ULONG kDataModeMode1 = 20;
constexpr ULONG kDataModeMode2 = 21;
constexpr ULONG kDataBlockSize = 2048;
// "Disc Status": blank, appendable (incomplete), closed (complete).
constexpr ULONG kDiscStatusBlank = 0;
constexpr ULONG kDiscStatusAppendable = 1;
constexpr ULONG kDiscStatusClosed = 2;
// "Device Type" of the optical drives.
constexpr ULONG kDeviceTypeOptical = 5;

#pragma once
// Attribute ids that the audio streams, effects and the codec module read and write. The
// shared ids carry their description text in the comment; the private ones their role.
#include "platform/Types.h"

// Format of a source or effect.
constexpr ULONG AttrLengthInBlocks = 0x0200001D;   // "Length in Blocks"
constexpr ULONG AttrSourceType = 0x02000027;       // "Source Type"
constexpr ULONG AttrAccessMode = 0x02000013;       // "Access Mode" (block size)
constexpr ULONG AttrDataMode = 0x0200001B;         // "Data Mode"
constexpr ULONG AttrResourcePath = 0x04000012;     // "Resource path"

// CD tracks.
constexpr ULONG AttrTrackNumber = 0x02000019;          // "Track Number"
constexpr ULONG AttrNumber = 0x02000011;               // "Number"
constexpr ULONG AttrDiscUniqueSignature = 0x02000037;  // "Disc Unique Signature"
constexpr ULONG AttrTrackPositionIndex = 0x020000F1;   // "Track Position Index On Disc"
constexpr ULONG AttrAddressInBlocks = 0x0200001C;      // "Address in Blocks"

// CD-Text.
constexpr ULONG AttrDefaultLanguageId = 0x020000A8;  // "Default Language ID"
constexpr ULONG AttrCdTextGenreCode = 0x02000022;    // "CD-Text Genre Code"
constexpr ULONG AttrTitle = 0x04000008;              // "Title"
constexpr ULONG AttrPerformer = 0x04000009;          // "Artist/Performer"
constexpr ULONG AttrSongWriter = 0x0400000A;         // "Song Writer"
constexpr ULONG AttrComposer = 0x0400000B;           // "Composer"
constexpr ULONG AttrArranger = 0x0400000C;           // "Arranger"
constexpr ULONG AttrCdTextMessage = 0x0400000D;      // "CD-Text Message"
constexpr ULONG AttrUpc = 0x0400000E;                // "UPC"
constexpr ULONG AttrIsrc = 0x0400000F;               // "ISRC"
constexpr ULONG AttrCdTextIdInfo = 0x04000011;       // "CD-Text IDInfo"
constexpr ULONG AttrGenreInformation = 0x04000006;   // "Genre Information"
constexpr ULONG AttrCdTextPrivate1 = 0x14900001;     // private CD-Text strings
constexpr ULONG AttrCdTextPrivateE = 0x1490000E;
constexpr ULONG AttrCdTextPrivateF = 0x1490000F;
constexpr ULONG AttrCdTextBlockLanguage = 0x12900007;  // language of a CD-Text block
constexpr ULONG AttrCdTextLanguages = 0x13400002;      // languages of all blocks
constexpr ULONG AttrCurrentLanguage = 0x1240000A;      // language that CD-Text attributes reach

// Tracks and their sources.
constexpr ULONG AttrLevelsAnalysed = 0x10400002;  // the track's level analysis is current
constexpr ULONG AttrIsCdTrack = 0x10400003;       // the source is a track of an audio CD
constexpr ULONG AttrSourceDrive = 0x12400005;     // drive letter of the source
constexpr ULONG AttrStreamPath = 0x14400005;      // path the stream reads
constexpr ULONG AttrSourceSizeKB = 0x1240000B;    // size in units of 1024 bytes
constexpr ULONG AttrSourceStamp = 0x1240000C;     // length in blocks
constexpr ULONG AttrDecoderFlagsAlt = 0x1040000A; // layout: open decoders with the other flags

// Codec module writer texts.
constexpr ULONG AttrWriterName = 0x34000001;       // the writer's name ("WAV", "FLAC", ...)
constexpr ULONG AttrWriterExtension = 0x34000003;  // its file extension (".wav", ...)

#pragma once
// The codec module's interfaces: its main object (CLSID_CodecMain3) hands out decoders, which
// turn an audio file into CD-DA PCM, and numbered writers, which make audio files. Decoders
// and writers are handed out as they are (never queried) and released through Release.
#include <cstddef>

#include "runtime/AttributeContainer.h"
#include "runtime/PrivateAttributeIds.h"

constexpr CLSID CLSID_CodecMain3 = {0xD09408BE, 0x2C89, 0x4416, {0x83, 0x2A, 0xCC, 0xB8, 0x5F, 0xDA, 0xBD, 0xB6}};

// Decoder open flags.
constexpr ULONG kDecoderOpenDefault = 0x108;
constexpr ULONG kDecoderOpenAlternate = 0x101;
// Writer open flags: create the file, replacing one that exists.
constexpr ULONG kWriterCreateAlways = 0x8001;

// Seek origins.
constexpr ULONG kSeekFromStart = 0;
constexpr ULONG kSeekFromCurrent = 1;
constexpr ULONG kSeekFromEnd = 2;

// Tags that decoders answer and writers take, beside the CD-Text strings "Title",
// "Artist/Performer", "Genre Information", "Composer", "Song Writer", "CD-Text Message" and the
// "Track Number": AttrCdTextExtraText1 the album title, AttrCdTextExtraText14 the copyright
// text, AttrTagValue1 the year, AttrTagValue2 the album's track count, AttrTagValue3 the disc
// of a set.

// Format record of a writer's format; the caller provides 28 bytes.
struct CodecFormatRecord {
  ULONG formatTag;           // 0: the writer's own numbering
  ULONG size;                // sizeof(CodecFormatRecord)
  WORD channels;             // 8
  WORD reserved;
  ULONG framesPerSecond;     // 12
  ULONG avgBytesPerSecond;   // 16
  WORD blockAlign;           // 20
  WORD bitsPerSample;        // 22
  BYTE flags;                // 24: kCodecFormatVariable, kCodecFormatLossless
  BYTE padding[3];
};
static_assert(sizeof(CodecFormatRecord) == 28);
static_assert(offsetof(CodecFormatRecord, channels) == 8);
static_assert(offsetof(CodecFormatRecord, framesPerSecond) == 12);
static_assert(offsetof(CodecFormatRecord, avgBytesPerSecond) == 16);
static_assert(offsetof(CodecFormatRecord, bitsPerSample) == 22);
static_assert(offsetof(CodecFormatRecord, flags) == 24);
constexpr BYTE kCodecFormatVariable = 0x01;  // variable (average) bit rate
constexpr BYTE kCodecFormatLossless = 0x02;  // the file keeps every sample exactly

// After Open its attributes carry the file's tags (the ids above).
struct IAudioDecoder : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x7E4B1C2D, 0x5A3F, 0x4E61, {0x8C, 0x90, 0x1D, 0x2B, 0x3A, 0x4C, 0x5E, 0x6F}};
  virtual HRESULT Open(const char16_t* path, ULONG flags) = 0;                        // 33
  virtual HRESULT Seek(ULONG origin, LONGLONG frames, LONGLONG* position) = 0;        // 34
  virtual HRESULT Read(BYTE* buffer, ULONG frames, ULONG* delivered, BYTE* flag) = 0; // 35
  virtual HRESULT GetLength(LONGLONG* frames) = 0;                                    // 36
  virtual HRESULT Close() = 0;                                                        // 37
  virtual HRESULT SetOutputFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) = 0;  // 38
};

// Its attributes answer AttrWriterName and AttrWriterExtension.
struct IAudioFileWriter : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x2C9F8E41, 0x7B06, 0x4D3A, {0xA5, 0x1E, 0x6F, 0x80, 0x92, 0xB3, 0xC4, 0xD5}};
  virtual HRESULT OpenFile(const char16_t* path, ULONG flags) = 0;                    // 33
  virtual HRESULT Write(const BYTE* buffer, ULONG frames, ULONG* written) = 0;       // 35
  virtual HRESULT CloseFile() = 0;                                                    // 37
  virtual HRESULT SetAudioFormat(ULONG channels, ULONG framesPerSecond, ULONG bytesPerSample) = 0;  // 38
  virtual HRESULT AddTags(IAttributeContainer* tags) = 0;                             // 40
  virtual HRESULT GetTagContainer(IAttributeContainer** tags) = 0;                    // 41
  virtual HRESULT SetFileFormatByIndex(ULONG index) = 0;                              // 42
  virtual HRESULT GetFormatCount(ULONG* count) = 0;                                   // 44
  // name is allocated through the writer's Alloc; the caller frees it through Free.
  virtual HRESULT GetFormat(ULONG index, CodecFormatRecord* record, char16_t** name) = 0;  // 45
};

struct IAudioCodecManager : ISharedAllocator {
  using Base = ISharedAllocator;
  static constexpr GUID kIid = {0x3D2ED63B, 0x15FE, 0x45FB, {0x99, 0x93, 0x16, 0x29, 0xEC, 0xD4, 0xEA, 0x35}};
  virtual HRESULT GetDecoder(const char16_t* path, IAudioDecoder** decoder) = 0;     // 7
  virtual HRESULT GetWriterCount(ULONG* count) = 0;                                   // 9
  virtual HRESULT CreateFile(ULONG writer, IAudioFileWriter** out) = 0;               // 10
};

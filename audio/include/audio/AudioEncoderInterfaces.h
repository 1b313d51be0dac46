#pragma once
// Encoding audio tracks into files: the encoder collection (CLSID_AudioEncoderCollection)
// describes each writer of the codec module through an encoder property and makes encoders;
// an encoder encodes one track (an engine track object, or a CD track by drive and index) on
// a thread of its own and reports through an engine progress object.
#include "engine/EngineDevices.h"
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"

// The value GetFixedValues answers.
constexpr ULONG kEncoderFixedValue = 100;
// The candidate sample rates and sample sizes the property lists, in this order.
constexpr ULONG kEncoderSampleRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr ULONG kEncoderSampleSizes[] = {8, 16, 24};
// Channel counts the property lists: 0 to this value less one.
constexpr ULONG kEncoderChannelLimit = 6;
// Byte rates are listed per thousand bytes per second below this many thousands.
constexpr ULONG kEncoderByteRateSlots = 384;
// "Current Progress Phase" once the output file is open.
constexpr ULONG kEncoderPhaseWriting = 0x140;

// What one writer can produce. The list methods hand out count ULONGs allocated through the
// property's Alloc (the caller frees them through Free); a null count or list answers
// BO_E_INVALIDARG.
struct IEncoderProperty : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x2BCFD620, 0x17B7, 0x4104, {0xBD, 0x6A, 0x79, 0xA9, 0x3B, 0xD8, 0x72, 0x3A}};
  // 33, 34: the writer's name (AttrWriterName) and file extension (AttrWriterExtension), as
  // the writer answers them.
  virtual HRESULT GetWriterString1(char16_t** text) = 0;
  virtual HRESULT GetWriterString3(char16_t** text) = 0;
  // 35: the distinct channel counts below kEncoderChannelLimit, ascending.
  virtual HRESULT GetChannelCounts(ULONG* count, ULONG** list) = 0;
  // 36: the candidate sample rates some format has, in the candidates' order.
  virtual HRESULT GetSampleRates(ULONG* count, ULONG** list) = 0;
  // 37: the bit rates (bits per second) of the formats of exactly these values, ascending;
  // BO_E_INVALIDARG with a null list when none matches.
  virtual HRESULT GetBitRates(ULONG channels, ULONG sampleRate, ULONG sampleSize, BOOL variable, ULONG* count,
                              ULONG** list) = 0;
  // 38: the candidate sample sizes some format has, in the candidates' order.
  virtual HRESULT GetSampleSizes(ULONG* count, ULONG** list) = 0;
  // 39: one value, kEncoderFixedValue.
  virtual HRESULT GetFixedValues(ULONG* count, ULONG** list) = 0;
  // 40: the one value 1 when some format has a variable bit rate, else count 0 and a null list.
  virtual HRESULT GetVbrValues(ULONG* count, ULONG** list) = 0;
};

// A waitable handle of an encoding run's thread; releasing it closes it.
struct IEncodeRunHandle : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x4F0C2A71, 0x93D6, 0x4B58, {0x8E, 0x21, 0x6A, 0xC3, 0x0B, 0x7D, 0x15, 0xE4}};
  // BO_OK once the run's thread has ended, BO_S_RUNNING when waitMs passed first;
  // BO_E_NOTREADY on the run's own thread.
  virtual HRESULT Wait(ULONG waitMs) = 0;
};

// Encodes one track into a file. The request is set as attributes before the start:
// AttrEncoderChannels, AttrEncoderSampleRate, AttrEncoderBitRate (bits per second, as
// GetBitRates lists them), AttrEncoderSampleBits, AttrEncoderVariableBitRate.
// Tag blocks are attribute containers whose CD-Text strings and numbers become the file's tags.
// The progress handed out is active while the run lasts; the client cancels through its
// cancel request (Abort). One run at a time: a start while a run is active answers BO_E_NOTREADY.
struct IAudioEncoder : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xAD76065A, 0x5763, 0x4C82, {0x93, 0x98, 0xBF, 0xD6, 0x46, 0x06, 0x03, 0xDE}};
  // 33: encodes an engine track object (its CreateTrackObject (kReaderObjectKind) reader).
  virtual HRESULT EncodeTrackObject(ITrack* track, const char16_t* outputPath, IAttributeContainer** tagBlocks,
                                    ULONG tagCount, IProgress** progress) = 0;
  // 34: encodes track index (from 0) of the disc in a drive. The run's handle goes to
  // *thread when thread is not null; the caller releases it.
  virtual HRESULT EncodeCdTrack(WCHAR driveLetter, ULONG trackIndex, const char16_t* outputPath,
                                IAttributeContainer** tagBlocks, ULONG tagCount, IProgress** progress,
                                IEncodeRunHandle** thread) = 0;
  // 35: does nothing and answers BO_OK.
  virtual HRESULT Reserved(ULONG a, ULONG b, ULONG c) = 0;
};

struct IAudioEncoderCollection : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xC9B6AF4B, 0x1E1E, 0x4F56, {0x91, 0xD5, 0x27, 0x42, 0xB7, 0x88, 0xA3, 0x44}};
  // 33: one item per writer of the codec module; the count goes to *count. A later call
  // builds the items anew. BO_E_NOCODEC when the codec module cannot be made.
  virtual HRESULT Initialize(ULONG* count) = 0;
  // 34: the property of item index, AddRef'd; BO_E_INVALIDARG beyond the count.
  virtual HRESULT GetItem(ULONG index, IEncoderProperty** out) = 0;
  // 35: a new encoder for item index's writer, AddRef'd; BO_E_INVALIDARG beyond the count.
  virtual HRESULT CreateEncoder(ULONG index, IAudioEncoder** out) = 0;
};

#pragma once
// The disc-metadata service (CLSID_DiscMetadata, module "metadata.dll"): an audio layout hands
// it the track start list and the CD-Text of a disc it has written. The local service keeps
// each submission as a record in "<app data>/tallowmere/disc-metadata/submissions.txt"; it
// never uses the network.
//
// Calling it, as the audio layout does after the engine's write notification:
//   BoCreateInstance(CLSID_DiscMetadata, IDiscMetadata::kIid) -> service
//   CopyBoolAttribute(AttrDiscInfoOption1 / AttrDiscInfoOption2, layout, service)
//   service->SubmitDiscInfo(u"150 160 180", layoutCdText, &result)   // BO_OK: queued
//   while (service->GetStatus(0) == BO_S_RUNNING) wait
//
// Threads: any thread may call. SubmitDiscInfo reads the CD-Text it is handed before it
// returns (the caller may change or release it afterwards); the record is written on the
// service's own thread. Releasing the service waits for that thread.
#include "runtime/AttributeContainer.h"
#include "runtime/CdTextContainer.h"
#include "runtime/ResultCodes.h"

// The tracks' CD-Text of a disc. The container handed to SubmitDiscInfo answers this
// interface when it has tracks (the audio layout does); without it only the disc's texts are
// recorded.
struct IDiscMetadataTracks : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xD1146457, 0xE0FD, 0x4D7F, {0xA4, 0x96, 0x4B, 0xFA, 0x8B, 0xD1, 0x4C, 0x71}};
  virtual HRESULT GetTrackCount(ULONG* count) = 0;
  // The CD-Text of track index (from 0); the caller owns the reference it gets.
  virtual HRESULT GetTrackCdText(ULONG index, ICdTextContainer** text) = 0;
};

// The service object; its attributes are the submission options (AttrDiscInfoOption1 and
// AttrDiscInfoOption2, BOOL), read when a submission is made.
struct IDiscMetadata : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x421B6127, 0xF584, 0x4656, {0x98, 0x92, 0xE8, 0x31, 0x4B, 0x56, 0x3E, 0xFA}};
  // Queues a submission: startList is the disc's track start offsets in blocks as decimal
  // text ("150 160 180"), cdText the disc's CD-Text (its blocks, and its tracks' through
  // IDiscMetadataTracks). BO_OK once queued behind this object's earlier submissions;
  // BO_E_INVALIDARG for a null container or a start list that is not decimal numbers
  // separated by single blanks (at most 100, of at most ten digits each). result (may be
  // null) receives the submission's receipt, an attribute container the caller owns; the
  // local service puts nothing in it.
  virtual HRESULT SubmitDiscInfo(const char16_t* startList, ICdTextContainer* cdText, IAttributeContainer** result) = 0;
  // Waits up to ms for the pending submissions: BO_S_RUNNING while one is still pending, else
  // the result of the last one written (BO_OK, BO_E_WRITEFAILED; BO_OK when there was none).
  virtual HRESULT GetStatus(ULONG ms) = 0;
};

// Settings of the service: REG_DWORD values under HKEY_CURRENT_USER kDiscMetadataKey.
// kHoldPendingValue nonzero holds every submission pending (GetStatus answers BO_S_RUNNING)
// until it is cleared; a service released meanwhile drops the held submissions. A service
// released with submissions pending and not held writes them first.
constexpr const char* kDiscMetadataKey = "SOFTWARE\\Tallowmere\\DiscMetadata";
constexpr const char* kHoldPendingValue = "HoldPending";

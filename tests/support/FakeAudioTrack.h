#pragma once
// Doubles around audio tracks, header only (their users link the audio library):
//  - CStubAudioTrack<Derived>: every IAudioTrackInternal method answers BO_E_NOTIMPLEMENTED, so a double
//    overrides only what its test needs (an effect's owner that validates, say);
//  - CFakeAudioLayout: the layout as tracks see it (IAudioLayoutInternal, IAudioTrackList,
//    attributes), with a switch for IsModifiable, a limit code and call counts;
//  - CFakeDataSink: the engine's sink of PushData, recording every run, with scripted answers
//    and an optional second buffer to swap in.
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

template <class Derived>
class CStubAudioTrack : public CAttributeForwarder<Derived, IAttributeContainer, IAudioTrackInternal> {
 public:
  HRESULT PushData(ULONG, ULONG, ULONG, BYTE*, ULONG, IAudioDataSink*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AddSourceCopy(IAudioTrack*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AddSourceFromCdTrack(char16_t, ULONG, IAudioSource**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AddSourceFromFile(const char16_t*, IAudioSource**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT GetLayout(IBoUnknown** layout) override {
    if (layout) *layout = nullptr;
    return BO_E_BUSY;
  }
  HRESULT GetOutputStream(IAudioSource**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AddEffect(ULONG, IAudioEffect**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT RemoveEffect(ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT FindEffect(ULONG, IAudioEffect**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT CreateEffect(ULONG, IAudioEffect**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Attach(IAttributeContainer*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Detach() override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Refresh() override { return BO_E_NOTIMPLEMENTED; }
  HRESULT SetLayout(IBoUnknown*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT AppendSources(std::vector<InterfacePtr<IBoUnknown>>*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT SetTrackNumber(ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT GetTrackNumber(ULONG*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Validate(bool* valid) override {
    if (valid) *valid = true;
    return BO_OK;
  }
  HRESULT CopyEffects(IAudioTrack*) override { return BO_E_NOTIMPLEMENTED; }
};

class CFakeAudioLayout
    : public CAttributeForwarder<CFakeAudioLayout, IAttributeContainer, IAudioLayoutInternal, IAudioTrackList> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeAudioLayout";
  std::atomic<bool> modifiable{true};
  HRESULT limitCode = BO_OK;
  int limitChecks = 0, taoUpdates = 0, updates = 0;
  std::vector<InterfacePtr<IBoUnknown>> tracks;

  HRESULT Update() override {
    ++updates;
    return BO_OK;
  }
  HRESULT CheckLimits() override {
    ++limitChecks;
    return limitCode;
  }
  HRESULT UpdateDisableTao() override {
    ++taoUpdates;
    return BO_OK;
  }
  HRESULT EnumSources(IBoUnknown**) override { return BO_E_NOTIMPLEMENTED; }
  bool IsModifiable() override { return modifiable; }

  HRESULT GetCount(ULONG* count) override {
    if (count) *count = static_cast<ULONG>(tracks.size());
    return BO_OK;
  }
  HRESULT Insert(ULONG, IBoUnknown*) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT RemoveAt(ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT Move(ULONG, ULONG) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT GetItem(ULONG index, IBoUnknown** item) override {
    if (!item) return E_FAIL;
    *item = nullptr;
    if (index >= tracks.size()) return E_FAIL;
    return tracks[index].CopyTo(item);
  }
};

class CFakeDataSink : public CObject<CFakeDataSink, IAudioDataSink> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeDataSink";
  struct Run {
    ULONG cookie;
    ULONG blocks;
    BYTE* buffer;
    std::vector<BYTE> data;
  };
  std::vector<Run> runs;           // every call, answered or not
  std::deque<HRESULT> answers;     // answered in turn, then 0
  BYTE* swapTo = nullptr;          // named as the next buffer after each taken run, when set
  BYTE* swapFrom = nullptr;        // the buffer swapTo alternates with

  HRESULT WriteData(ULONG cookie, BYTE* buffer, ULONG offset, ULONG blocks, BYTE** nextBuffer, ULONG) override {
    const BYTE* start = buffer + static_cast<size_t>(offset) * kAudioBlockBytes;
    runs.push_back({cookie, blocks, buffer, std::vector<BYTE>(start, start + static_cast<size_t>(blocks) * kAudioBlockBytes)});
    HRESULT answer = BO_OK;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (answer == BO_OK) taken.insert(taken.end(), runs.back().data.begin(), runs.back().data.end());
    if (answer == BO_OK && swapTo && nextBuffer) *nextBuffer = *nextBuffer == swapTo ? swapFrom : swapTo;
    return answer;
  }
  std::vector<BYTE> taken;  // the blocks of the runs taken (answer 0), in order
};

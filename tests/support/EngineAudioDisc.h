#pragma once
// Audio discs written by the engine's audio project onto a virtual recorder, for tests that
// need a disc image as the engine writes it (every CD-Text block): tracks whose data sources
// deliver a pattern, and the project on a fresh blank CD. Header only: tests that use it
// link the engine's objects (tm_orvath).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/AudioData.h"
#include "engine/EngineDevices.h"
#include "engine/EngineInterfaces.h"
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/QueryCallback.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace enginefix {

// The byte of a source's sample stream at offset: differs by source and offset.
inline uint8_t Pattern(ULONG seed, size_t offset) {
  return static_cast<uint8_t>(offset * 7 + seed * 31 + offset / 2351);
}

// A source of blocks blocks of its pattern, handed over in runs of at most the engine's size.
class CPatternSource : public CObject<CPatternSource, IAudioDataSource> {
 public:
  static constexpr const char16_t* kClassName = u"CPatternSource";
  HRESULT PushData(ULONG cookie, ULONG, ULONG, BYTE* buffer, ULONG perRead, IAudioDataSink* sink) override {
    runSizes.push_back(perRead);
    for (ULONG done = 0; done < blocks;) {
      ULONG now = std::min(perRead, blocks - done);
      for (size_t i = 0; i < static_cast<size_t>(now) * kAudioBlockBytes; ++i) {
        buffer[i] = Pattern(seed, static_cast<size_t>(done) * kAudioBlockBytes + i);
      }
      BYTE* next = buffer;
      HRESULT hr;
      do {
        hr = sink->WriteData(cookie, buffer, 0, now, &next, 1000);
        if (hr == BO_E_CALLAGAIN) ++callAgain;
      } while (hr == BO_E_CALLAGAIN);
      if (hr != BO_OK) return hr;
      buffer = next;
      done += now;
    }
    return BO_OK;
  }
  ULONG blocks = 0;
  ULONG seed = 1;
  int callAgain = 0;
  std::vector<ULONG> runSizes;
};

// An engine audio project writing onto the virtual recorder at letter, whose medium (a blank
// CD-R) is kept in folder, emptied first.
class AudioDiscProject {
 public:
  // False when the recorder or the project cannot be made.
  bool Start(char16_t letter, const std::string& folder) {
    list = nullptr;
    project = nullptr;
    sources.clear();
    std::filesystem::remove_all(folder);
    if (!plat::AddRecorder(letter, "CD-R", folder)) return false;
    if (OrvathCreate<IEngineAudioProject>(CLSID_EngineAudioProject2, project.Put()) != BO_OK) return false;
    InterfacePtr<IEngineRoot> root;
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    if (OrvathCreate<IEngineRoot>(CLSID_EngineRoot, root.Put()) != BO_OK || root->Refresh() != BO_OK ||
        root->GetDevice(letter, device.Put()) != BO_OK ||
        project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK ||
        devices->Add(device.Get(), 0) != BO_OK) {
      return false;
    }
    list.QueryFrom(project);
    return static_cast<bool>(list);
  }

  // A track of length blocks at the end whose source delivers delivered blocks; null on failure.
  InterfacePtr<IAttributeContainer> AddTrack(ULONG length, ULONG delivered, ULONG seed) {
    InterfacePtr<IAttributeContainer> track;
    if (list->InsertTrack(0xFFFFFFFF, track.Put()) != BO_OK) return {};
    track->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
    InterfacePtr<CPatternSource> source;
    if (MakeObject<CPatternSource>(source.Put()) != BO_OK) return {};
    source->blocks = delivered;
    source->seed = seed;
    InterfacePtr<ICallbackRegistration> registration;
    registration.QueryFrom(track);
    if (!registration || registration->RegisterCallback(IAudioDataSource::kIid, source.Get()) != BO_OK) return {};
    sources.push_back(source);
    return track;
  }

  // Prepare, write and finish; the first failure.
  HRESULT Burn() {
    InterfacePtr<IProgress> progress;
    HRESULT hr = project->PrepareForRecording(progress.Put());
    if (hr != BO_OK) return hr;
    InterfacePtr<IProgress> writing;
    hr = project->WriteToTargets(writing.Put());
    project->RecordFinish();
    return hr;
  }

  InterfacePtr<IEngineAudioProject> project;
  InterfacePtr<IEngineTrackList> list;
  std::vector<InterfacePtr<CPatternSource>> sources;
};

}  // namespace enginefix

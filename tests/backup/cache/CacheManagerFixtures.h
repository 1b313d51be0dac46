#pragma once
// Doubles for the cache manager's tests: an audio source with the values the plan reads, a
// project that hands out an engine data project's tree and device collection, its own
// progress object and query clients, and a query client that answers from a script.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "audio/SourceStream.h"
#include "cache/CacheManager.h"
#include "engine/EngineProject.h"
#include "platform/Paths.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/Enumerator.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/SharedAllocator.h"

namespace cachetest {

// An audio source: its drive, CD-track flag and disc values live in its store; a redirected
// source reads the path given to OpenDecoder.
class FakeSource : public CAttributeForwarder<FakeSource, ISourceStream> {
 public:
  static constexpr const char16_t* kClassName = u"FakeSource";

  HRESULT GetStreamPath(char16_t** path) override {
    if (!path) return BO_E_INVALIDARG;
    const std::u16string& text = redirected ? copyPath : ownPath;
    auto* block = static_cast<char16_t*>(SharedAlloc(static_cast<ULONG>((text.size() + 1) * sizeof(char16_t))));
    if (!block) return BO_E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = 0;
    *path = block;
    return BO_OK;
  }
  HRESULT OpenDecoder(const char16_t* path) override {
    redirected = path != nullptr;
    copyPath = path ? path : u"";
    ++decoderOpens;
    return BO_OK;
  }
  HRESULT IsRedirected(bool* value) override {
    if (value) *value = redirected;
    return BO_OK;
  }
  HRESULT GetCacheIndex(ULONG* index) override {
    if (index) *index = cacheIndex;
    return BO_OK;
  }
  HRESULT SetCacheIndex(ULONG index) override {
    cacheIndex = index;
    return BO_OK;
  }
  HRESULT GetSizeInBytes(ULONGLONG* bytes) override {
    if (bytes) *bytes = size;
    return BO_OK;
  }
  HRESULT SetSourceNumber(ULONG number) override {
    sourceNumber = number;
    return BO_OK;
  }
  HRESULT GetSourceNumber(ULONG* number) override {
    if (number) *number = sourceNumber;
    return BO_OK;
  }

  std::u16string ownPath;
  std::u16string copyPath;
  bool redirected = false;
  ULONG cacheIndex = 0x5A5A;  // untouched marker
  ULONGLONG size = 0;
  ULONG sourceNumber = 0xFFFF;
  int decoderOpens = 0;
};

// A CD track (signature) or an audio file (label) on a drive.
inline InterfacePtr<FakeSource> MakeSource(char16_t drive, bool cdTrack, ULONG signature, const std::u16string& label,
                                           ULONGLONG size, const std::u16string& path = u"") {
  InterfacePtr<FakeSource> source;
  EXPECT_EQ(MakeObject(source.Put()), BO_OK);
  source->SetLong(AttrSourceDrive, drive);
  source->SetBool(AttrIsCdTrack, cdTrack);
  if (cdTrack) source->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, signature);
  source->SetString(AttrSourceVolumeLabel, label.c_str());
  source->size = size;
  source->ownPath = path.empty() ? std::u16string{drive, u':', u'\\'} + u"TRACK.WAV" : path;
  return source;
}

// A project as the cache manager sees it: its own store (Project Type, cache-all, Temp Path),
// the tree and device collection of an engine data project, the audio sources, a progress
// object and the query clients by index.
class FakeProject : public CAttributeForwarder<FakeProject, IAttributeContainer, IAudioLayoutInternal> {
 public:
  static constexpr const char16_t* kClassName = u"FakeProject";

  FakeProject() {
    EXPECT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()), BO_OK);
    EXPECT_EQ(BoCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    if (engine && engine->GetEngineObject(object.Put()) == BO_OK && fileSystem.QueryFrom(object) == BO_OK) {
      fileSystem->GetRootFolder(root.Put());
    }
    if (engine) engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  }

  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override {
    if (!out) return BO_E_INVALIDARG;
    *out = nullptr;
    if (iid == IDeviceCollection::kIid) {
      if (collectionOverride) return collectionOverride.CopyTo(out);
      return devices ? devices.CopyTo(out) : BO_E_BUSY;
    }
    if (iid == IProgress::kIid) return progress ? progress.CopyTo(out) : BO_E_BUSY;
    if (iid == IQueryCallback::kIid) {
      if (index >= clients.size()) return BO_E_BUSY;
      return clients[index].CopyTo(out);
    }
    return BO_E_BUSY;
  }

  // The layout-tree part is the engine data project's (the manager asks for IProjectEngine).
  HRESULT InternalQueryInterface(REFIID iid, void** out) override {
    if (iid == IProjectEngine::kIid && engine && hasEngine) return engine.CopyTo(out);
    return QueryFromMap(iid, out);
  }

  // --- IAudioLayoutInternal ---
  HRESULT Update() override { return BO_OK; }
  HRESULT CheckLimits() override { return BO_OK; }
  HRESULT UpdateDisableTao() override { return BO_OK; }
  HRESULT EnumSources(IBoUnknown** out) override {
    InterfacePtrVector<IBoUnknown> items;
    for (auto& source : sources) items.emplace_back(static_cast<ISourceStream*>(source.Get()));
    InterfacePtr<CEnumerator> enumerator;
    if (HRESULT hr = MakeObject(enumerator.Put(), std::move(items)); hr != BO_OK) return hr;
    *out = static_cast<IEnumerator*>(enumerator.Detach());
    return BO_OK;
  }
  bool IsModifiable() override { return true; }

  void AddTarget(IDevice* device) { devices->Add(device, 0); }

  InterfacePtr<IProjectEngine> engine;
  bool hasEngine = true;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<IDeviceCollection> collectionOverride;
  InterfacePtr<IProgress> progress;
  std::vector<InterfacePtr<IQueryCallback>> clients;
  std::vector<InterfacePtr<FakeSource>> sources;
};

// Answers each query from a script (the last answer repeats); records what it was asked.
class ScriptedClient : public CObject<ScriptedClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"ScriptedClient";
  struct Seen {
    ULONG type;
    ULONG errorNumber;
    ULONG megabytes;
    IBoUnknown* sender;
  };

  HRESULT QueryCallback(IBoUnknown* sender, IAttributeContainer* query) override {
    seen.push_back({query->GetLong(AttrQueryType), query->GetLong(ATTR_ERROR_NUMBER),
                    query->GetLong(ATTR_TEMP_SPACE_NEEDED_IN_MB), sender});
    if (inspect) inspect(query);
    if (onQuery) onQuery(seen.size());
    if (answers.empty()) return BO_E_NOTHANDLED;
    return answers[std::min(seen.size(), answers.size()) - 1];
  }

  std::vector<HRESULT> answers;
  std::vector<Seen> seen;
  std::function<void(size_t)> onQuery;
  std::function<void(IAttributeContainer*)> inspect;  // sees each query's container
};

// A file of a drive added to a new layout folder of the project, as the data layout adds it
// (the engine reads its size and its volume's label).
inline InterfacePtr<ILayoutNode> AddSourceFile(FakeProject* project, const std::u16string& folder,
                                               const std::u16string& source) {
  InterfacePtr<IFolderNode> into;
  EXPECT_EQ(project->root->AddSingleFolder(folder.c_str(), nullptr, into.Put()), BO_OK);
  InterfacePtr<ILayoutNode> node;
  EXPECT_EQ(into->AddSingleFile(source.c_str(), nullptr, nullptr, node.Put()), BO_OK);
  return node;
}

// A removable host drive at letter over a new folder, with a label.
inline void AddRemovableDrive(char16_t letter, const std::string& folder, const std::u16string& label) {
  plat::DriveEntry entry;
  entry.letter = letter;
  entry.kind = plat::DriveKind::HostFolder;
  entry.driveType = plat::DRIVE_REMOVABLE;
  entry.hostFolder = folder;
  entry.label = label;
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(plat::SetDrive(entry));
}

}  // namespace cachetest

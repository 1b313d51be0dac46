// The disc queries to the project's query clients and the prompts for source discs that are
// not in their drives.
//
// A disc query describes the wanted disc in a container of its own (query type 0x28 under
// AttrQueryType, the sender this manager) and asks the project's query clients in turn until
// one answers 0 (the disc is in, or the drive should be checked again). The clients end at
// the first index the project answers without one. Each query is followed by a pause of 2 s
// on the installed clock, so that a drive can settle. Every prompt tests the cancel request
// after each answer, so a client that answers 0 without the disc cannot hold it for ever.
//
// Threads: the project's worker (PrepareCache).
#include <functional>
#include <vector>

#include "CacheCopySupport.h"
#include "cache/CacheManager.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace cache {

namespace {

constexpr DWORD kQueryPauseMs = 2000;
// Far more clients than any project registers: a project that never ends its list of
// clients cannot hold a query for ever.
constexpr ULONG kMaxQueryClients = 256;

// What a disc query asks for.
struct DiscWanted {
  IDevice* device = nullptr;  // not owned
  std::u16string letter;
  bool disc = true;           // false: only the drive (a floppy drive is asked once)
  ULONG signature = 0;
  std::u16string label;
  bool audio = false;         // with the album title and performer
  std::u16string title;
  std::u16string performer;
};

// Asks the clients of the project in turn with the container; 0 as soon as one answers 0,
// else the last client's answer, or the project's failure to give the first client.
HRESULT AskClients(IAttributeContainer* project, const std::function<HRESULT(IQueryCallback*)>& ask) {
  if (!project) return BO_E_NOTREADY;
  HRESULT result = BO_E_CLIENTNOTREGISTERED;
  for (ULONG index = 0; index < kMaxQueryClients; ++index) {
    InterfacePtr<IQueryCallback> client;
    const HRESULT got = project->GetInterface(IQueryCallback::kIid, index, client.PutVoid());
    if (got != BO_OK || !client) {
      if (index == 0 && got != BO_OK) result = got;
      break;
    }
    result = ask(client.Get());
    if (result == BO_OK) break;
  }
  return result;
}

HRESULT FillQuery(const DiscWanted& wanted, IAttributeContainer* query) {
  if (wanted.disc) {
    query->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, wanted.signature);
    query->SetString(ATTR_VOLUME_LABEL, wanted.label.c_str());
  }
  if (wanted.audio) {
    query->SetString(ATTR_TITLE, wanted.title.c_str());
    query->SetString(ATTR_ARTIST_PERFORMER, wanted.performer.c_str());
  }
  query->SetString(ATTR_DRIVE_LETTER, wanted.letter.c_str());
  if (wanted.device) return query->AddInterface(IDevice::kIid, wanted.device, true);
  return BO_OK;
}

// The one query loop of the three disc queries.
HRESULT QueryDisc(IAttributeContainer* project, const DiscWanted& wanted,
                         const std::function<HRESULT(IQueryCallback*, IAttributeContainer*)>& send) {
  InterfacePtr<CAttributeContainerConcreate> query;
  if (HRESULT hr = MakeObject<CAttributeContainerConcreate>(query.Put()); hr != BO_OK) return hr;
  if (HRESULT hr = FillQuery(wanted, query.Get()); hr != BO_OK) return hr;
  const HRESULT result = AskClients(project, [&](IQueryCallback* client) { return send(client, query.Get()); });
  plat::Sleep(kQueryPauseMs);
  return result;
}

}  // namespace

HRESULT CCacheManager::QueryAudioDisc(IDevice* device, const std::u16string& letter, ULONG signature,
                                      const std::u16string& label, const std::u16string& title,
                                      const std::u16string& performer) {
  DiscWanted wanted{device, letter, true, signature, label, true, title, performer};
  return QueryDisc(m_project, wanted, [this](IQueryCallback* client, IAttributeContainer* query) {
    return SendQuery(client, kQueryTypeDisc, query);
  });
}

HRESULT CCacheManager::QueryDataDisc(IDevice* device, const std::u16string& letter, ULONG signature,
                                     const std::u16string& label) {
  DiscWanted wanted{device, letter, true, signature, label, false, {}, {}};
  return QueryDisc(m_project, wanted, [this](IQueryCallback* client, IAttributeContainer* query) {
    return SendQuery(client, kQueryTypeDisc, query);
  });
}

HRESULT CCacheManager::QueryDriveDisc(const std::u16string& letter) {
  DiscWanted wanted;
  wanted.letter = letter;
  wanted.disc = false;
  return QueryDisc(m_project, wanted, [this](IQueryCallback* client, IAttributeContainer* query) {
    return SendQuery(client, kQueryTypeDisc, query);
  });
}

namespace {

// Asks for a labelled disc until the drive holds it: before each request the tray of an
// optical drive is opened; the client's nonzero answer ends the prompt (logged as logLine),
// and so does a cancel request after an answer of 0.
HRESULT PromptForLabelledDisc(const SourceDiscRecord& record, IDevice* device, const char16_t* logLine,
                              const std::function<HRESULT(IDevice*)>& query, const std::function<bool()>& cancelled) {
  while (!DriveHoldsLabel(record.driveLetter, record.volumeLabel)) {
    if (device && DriveTypeOf(record.driveLetter) == plat::DRIVE_CDROM) device->Control(kDeviceControlEject);
    const HRESULT answer = query(device);
    if (answer != BO_OK) {
      LogLevel0(logLine, answer);
      return answer;
    }
    if (cancelled()) return BO_E_CANCELLED;
  }
  return BO_OK;
}

}  // namespace

namespace {

// Visits the records that must be asked for until a failure: a floppy drive cannot tell its
// disc, so it is asked for once by its letter; any other drive is asked for with its device.
HRESULT PromptForRecords(const std::vector<SourceDiscRecord>& records, IEngineRoot* root,
                         const std::function<HRESULT(const std::u16string&)>& askDrive,
                         const std::function<HRESULT(const SourceDiscRecord&, IDevice*, const std::u16string&)>& askDisc) {
  for (const SourceDiscRecord& record : records) {
    if (!record.mustPrompt) continue;
    const std::u16string letter = LetterText(record.driveLetter);
    InterfacePtr<IDevice> device;
    if (!IsFloppyLetter(record.driveLetter)) root->GetDevice(record.driveLetter, device.Put());
    const HRESULT hr = IsFloppyLetter(record.driveLetter) ? askDrive(letter) : askDisc(record, device.Get(), letter);
    if (hr != BO_OK) return hr;
  }
  return BO_OK;
}

}  // namespace

HRESULT CCacheManager::PromptForAudioDisc() {
  return PromptForRecords(
      m_audioRecords, m_engineRoot.Get(), [this](const std::u16string& letter) { return QueryDriveDisc(letter); },
      [this](const SourceDiscRecord& record, IDevice* device, const std::u16string& letter) -> HRESULT {
        if (record.signature == 0) {
          return PromptForLabelledDisc(
              record, device, u"PromptForAudioDisc: QueryDataCD returned failure, retval=0x%x",
              [&](IDevice* drive) { return QueryDataDisc(drive, letter, 0, record.volumeLabel); },
              [this] { return CancelRequested(); });
        }
        // An audio CD, by its signature.
        for (;;) {
          const HRESULT check = CheckMediaInTray(device, true, u"", record.signature, m_progress.Get());
          if (check != BO_E_WRONGDISC) return check;
          device->Control(kDeviceControlEject);
          const HRESULT answer =
              QueryAudioDisc(device, letter, record.signature, record.volumeLabel, record.title, record.artist);
          if (answer != BO_OK) {
            LogLevel0(u"PromptForAudioDisc: QueryAudioCD returned failure, retval=0x%x", answer);
            return answer;
          }
          if (CancelRequested()) return BO_E_CANCELLED;
        }
      });
}

HRESULT CCacheManager::PromptForDataDisc() {
  return PromptForRecords(
      m_fileRecords, m_engineRoot.Get(), [this](const std::u16string& letter) { return QueryDriveDisc(letter); },
      [this](const SourceDiscRecord& record, IDevice* device, const std::u16string& letter) {
        return PromptForLabelledDisc(
            record, device, u"PromptForDataDisc: QueryDataCD returned failure, retval=0x%x",
            [&](IDevice* drive) { return QueryDataDisc(drive, letter, 0, record.volumeLabel); },
            [this] { return CancelRequested(); });
      });
}

HRESULT CCacheManager::PromptForSourceDisc(IDevice* device, ISourceStream* source) {
  if (!device || !source) return BO_E_INVALIDARG;
  const std::u16string letter = ReadString(device, ATTR_DRIVE_LETTER).value_or(u"").substr(0, 1);
  const ULONG signature = source->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
  const std::u16string label = ReadString(source, AttrSourceVolumeLabel).value_or(u"");
  const std::u16string title = ReadString(source, AttrSourceExtraText1).value_or(u"");
  const std::u16string performer = ReadString(source, AttrSourceArtist).value_or(u"");
  HRESULT hr = device->Control(kDeviceControlUnlock);
  if (hr == BO_OK) hr = device->Control(kDeviceControlEject);
  if (hr == BO_OK) hr = QueryAudioDisc(device, letter, signature, label, title, performer);
  device->Control(kDeviceControlLock);
  return hr;
}

}  // namespace cache

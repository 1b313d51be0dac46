// The data layout over the engine stand-in: locked attributes, the password, the disc count,
// the per-disc projects, registrations and sink copying, the prepare count across failed and
// repeated prepares, the password query, and the last session a disc is imported from.
#include <gtest/gtest.h>

#include "support/ProgressErrors.h"

#include <filesystem>
#include <vector>

#include "backup/CryptoProvider.h"
#include "backup/Cryptographor.h"
#include "datalayout/DataLayout.h"
#include "engine/EngineDevices.h"
#include "engine/EngineMediaValues.h"
#include "overspan/OverspanEstimate.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/ClassIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "support/ScratchFolder.h"
#include "DataLayoutFixtures.h"

namespace {

InterfacePtr<IProgress> NewProgress() {
  InterfacePtr<IProgress> progress;
  BoCreate<IProgress>(CLSID_Progress, progress.Put());
  return progress;
}

std::vector<ULONG> Errors(IProgress* progress) { return tmtest::ProgressErrors(progress); }

// Runs a prepare and waits until its handler is done.
HRESULT Prepare(Layout& layout, IProgress* progress) {
  // The call takes the address of the pointer and so could exchange it. The extra reference
  // belongs to slot, which lets the Release at the end balance whatever slot then holds without
  // touching the caller's own reference.
  IProgress* slot = progress;
  progress->AddRef();
  HRESULT hr = layout.main->PrepareForRecording(&slot);
  // Waits only after an accepted call; a refused one may have started no handler that would ever
  // end an infinite wait.
  if (hr == BO_OK) slot->GetStatus(INFINITE);
  // A timeout of 0 reads the status without waiting, since the handler is already done here.
  HRESULT status = slot->GetStatus(0);
  slot->Release();
  // A refusal by the call itself wins over the progress status, so a test sees the earliest
  // failure.
  return hr != BO_OK ? hr : status;
}


TEST(DataLayoutTest, FactoryServesTheLayoutWithItsInterfaceMap) {
  InterfacePtr<IDataLayout> layout;
  ASSERT_EQ(BoCreate<IDataLayout>(CLSID_DataLayout, layout.Put()), BO_OK);
  for (const IID& iid : {IBoUnknown::kIid, ICallbackRegistration::kIid, IAttributeContainer::kIid,
                         IPrepareCallback::kIid, INotifyCallback::kIid, ILayoutProject::kIid, IProjectEngine::kIid}) {
    InterfacePtr<IBoUnknown> answer;
    EXPECT_EQ(layout->QueryInterface(iid, reinterpret_cast<void**>(answer.Put())), BO_OK);
  }
  InterfacePtr<IBoUnknown> fileSystem;
  EXPECT_EQ(layout->GetEngineObject(fileSystem.Put()), BO_OK);
  EXPECT_EQ(layout->GetEngineObject(nullptr), BO_E_INVALIDARG);
}

TEST(DataLayoutTest, ImportLocksOnlyTheEncryptionSettings) {
  Layout layout;
  // Sets the lock bit directly, so no import has to run first.
  layout.object->SetFeatureBits(kFeatureEncryptionLocked);
  struct Case {
    ULONG id;
    HRESULT expected;
  };
  const Case cases[] = {
      {ATTR_DATA_IS_ENCRYPTED, BO_E_ATTRIBUTELOCKED},
      {AttrDisguisedNames, BO_E_ATTRIBUTELOCKED},
      {ATTR_DATA_IS_COMPRESSED, BO_OK},
      {ATTR_REBURN, BO_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.main->SetBool(c.id, true), c.expected) << std::hex << c.id;
    // A refused set must also leave the value alone: the two locked switches still read false
    // after the attempt to set true, while the two others read true.
    EXPECT_EQ(layout.main->GetBool(c.id), c.expected == BO_OK) << std::hex << c.id;
  }
  EXPECT_EQ(layout.main->SetString(AttrCipherProvider, u"x"), BO_E_ATTRIBUTELOCKED);
  // The next prepare re-reads the switches and lifts the lock.
  layout.object->UpdateFeatures(0xFFFFFFFFu, true);
  EXPECT_EQ(layout.main->SetBool(ATTR_DATA_IS_ENCRYPTED, true), BO_OK);
}

TEST(DataLayoutTest, PasswordStaysWithTheLayout) {
  Layout layout;
  ASSERT_EQ(layout.main->SetString(AttrBackupPassword, u"secret words"), BO_OK);
  EXPECT_EQ(ReadString(layout.main.Get(), AttrBackupPassword).value_or(u""), u"secret words");
  InterfacePtr<IProjectEngine> engine;
  ASSERT_EQ(layout.object->GetEngineProject(engine.Put()), BO_OK);
  // An absent value is expected here, not an empty string: the password must not reach the engine
  // project at all.
  EXPECT_FALSE(ReadString(engine.Get(), AttrBackupPassword).has_value());
  // A null out pointer is accepted for this attribute, unlike the null pointers refused by
  // GetEngineObject and GetNumberOfDiscs.
  EXPECT_EQ(layout.main->GetString(AttrBackupPassword, nullptr), BO_OK);
}

TEST(DataLayoutTest, DiscCount) {
  Layout layout;
  // A null count pointer is refused, never written through.
  EXPECT_EQ(layout.main->GetNumberOfDiscs(nullptr, 100, 0, nullptr), BO_E_INVALIDARG);
  ULONG count = 0;
  // Starts at 7 so that the 0 expected below proves the call wrote it.
  ULONG extra = 7;
  // With the estimate switched off the answer is one disc and nothing extra, whatever the estimate
  // would have said.
  layout.main->SetBool(AttrNoDiscEstimate, true);
  EXPECT_EQ(layout.main->GetNumberOfDiscs(&count, 100, 0, &extra), BO_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(extra, 0u);
  layout.main->SetBool(AttrNoDiscEstimate, false);
  // Notification 3020 stores the size and answers the overspan estimate's count, also for
  // capacity 0: 24,450 blocks and the small overhead of an empty tree over 10,000 - 2,560 - 550.
  InterfacePtr<AttributeStore> parameters;
  ASSERT_EQ(MakeObject(parameters.Put()), BO_OK);
  parameters->SetLong(ATTR_CAPACITY, 10000);
  parameters->SetLong(ATTR_PROJECT_SIZE_IN_BLOCKS, 25000);
  EXPECT_EQ(layout.object->Notify(kNotifyDiscCount, parameters.Get()), BO_OK);
  EXPECT_EQ(layout.main->GetLong(AttrEstimateProjectSize), 25000u);
  // The room per disc is 10,000 - 2,560 - 550 = 6,890 blocks. Three discs hold 20,670, too few for
  // 24,450, and four hold 27,560, which also covers the small overhead.
  EXPECT_EQ(parameters->GetLong(ATTR_DISC_COUNT), 4u);
  EXPECT_EQ(layout.object->Capacity(), 10000u);
  EXPECT_GE(layout.object->DiscReserve(), kSpanBaseReserve);
  // A capacity that leaves no room beside the reserve cannot hold a multi-disc project.
  parameters->SetLong(ATTR_CAPACITY, 100);
  // 100 blocks are fewer than the 3,110 set aside, so no room is left to divide by. The
  // notification fails but still leaves a count of 1 in the parameters.
  EXPECT_EQ(layout.object->Notify(kNotifyDiscCount, parameters.Get()), BO_E_FOLDERNOTCREATED);
  EXPECT_EQ(parameters->GetLong(ATTR_DISC_COUNT), 1u);
  // Capacity 0 is a case of its own, not merely a smaller 100: the notification succeeds and the
  // count is one disc, although the project size is still 25,000.
  parameters->SetLong(ATTR_CAPACITY, 0);
  EXPECT_EQ(layout.object->Notify(kNotifyDiscCount, parameters.Get()), BO_OK);
  EXPECT_EQ(parameters->GetLong(ATTR_DISC_COUNT), 1u);
}

TEST(DataLayoutTest, PerDiscProjectsByIndex) {
  Layout layout;
  InterfacePtr<IProjectEngine> engine;
  ASSERT_EQ(layout.object->GetEngineProject(engine.Put()), BO_OK);
  layout.object->AddDiscProject(engine.Get());
  // Adding the same engine project twice is deliberate: the list keeps duplicates, so the count
  // below is 2.
  layout.object->AddDiscProject(engine.Get());
  EXPECT_EQ(layout.main->GetInterfaceCount(ILayoutProject::kIid), 2u);
  InterfacePtr<ILayoutProject> project;
  EXPECT_EQ(layout.main->GetInterface(ILayoutProject::kIid, 1, reinterpret_cast<void**>(project.Put())), BO_OK);
  EXPECT_TRUE(project);
  InterfacePtr<ILayoutProject> beyond;
  EXPECT_EQ(layout.main->GetInterface(ILayoutProject::kIid, 5, reinterpret_cast<void**>(beyond.Put())),
            BO_E_OUTOFRANGE);
  // A failed lookup leaves the caller's pointer empty.
  EXPECT_FALSE(beyond);
  // With a write feature the layout is its own project, and only while it writes.
  layout.object->SetFeatureBits(kFeatureCompress);
  // The two added projects no longer decide the answer. The largest ULONG stands in place of a
  // count, so a caller must not use it as a loop bound.
  EXPECT_EQ(layout.main->GetInterfaceCount(ILayoutProject::kIid), 0xFFFFFFFFu);
  // Success comes with an empty pointer while nothing is being written, so callers have to test
  // the pointer as well as the result.
  EXPECT_EQ(layout.main->GetInterface(ILayoutProject::kIid, 0, reinterpret_cast<void**>(beyond.Put())), BO_OK);
  EXPECT_FALSE(beyond);
}

TEST(DataLayoutTest, SinksAreNotCopiedOntoTheOwnEngineProject) {
  Layout layout;
  InterfacePtr<IProjectEngine> engine;
  ASSERT_EQ(layout.object->GetEngineProject(engine.Put()), BO_OK);
  // The count is taken first because the test is about the change, not about how many sinks a new
  // layout has.
  const ULONG before = engine->GetInterfaceCount(INotifyCallback::kIid);
  // Advising the layout's own engine project is answered with success but adds nothing.
  EXPECT_EQ(layout.object->AdviseSinks(engine.Get()), BO_OK);
  EXPECT_EQ(engine->GetInterfaceCount(INotifyCallback::kIid), before);
  EXPECT_EQ(layout.object->AdviseSinks(nullptr), BO_E_INVALIDARG);
}

TEST(DataLayoutTest, ClonedProjectGetsTheSinksAndSettings) {
  Layout layout;
  InterfacePtr<IProjectEngine> engine;
  ASSERT_EQ(layout.object->GetEngineProject(engine.Put()), BO_OK);
  engine->SetString(ATTR_VOLUME_LABEL, u"BACKUP");
  InterfacePtr<IProjectEngine> copy;
  ASSERT_EQ(layout.object->CloneEngineProject(engine.Get(), copy.Put(), 0, true), BO_OK);
  EXPECT_EQ(ReadString(copy.Get(), ATTR_VOLUME_LABEL).value_or(u""), u"BACKUP");
  // Compared with the source project and not with a fixed number, so the test holds if the layout
  // gains or loses a sink.
  EXPECT_EQ(copy->GetInterfaceCount(INotifyCallback::kIid), engine->GetInterfaceCount(INotifyCallback::kIid));
  EXPECT_EQ(layout.object->UnadviseSinks(copy.Get()), BO_OK);
  // Reaching 0 shows that the clone carried no notification sink beyond those the layout can take
  // back.
  EXPECT_EQ(copy->GetInterfaceCount(INotifyCallback::kIid), 0u);
}

// A prepare that failed opens nothing: a retry prepares again, a finish after it finishes
// and answers neither 19 nor drives the count below 0.
TEST(DataLayoutTest, PrepareCountCountsOnlyPreparesThatWorked) {
  struct Case {
    const char* name;
    bool firstFails;
    bool retry;
    LONG countAfter;  // after the retry (if any), before the finish
  };
  const Case cases[] = {
      {"fails then retry", true, true, 1},
      {"fails then finish", true, false, 0},
      {"works then retry", false, true, 2},
      {"works then finish", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new layout for each case, so that no count carries over from the one before.
    Layout layout;
    // An enciphered project without a password is refused by its cipher: the prepare fails.
    layout.main->SetBool(ATTR_DATA_IS_ENCRYPTED, c.firstFails);
    InterfacePtr<IProgress> progress = NewProgress();
    const HRESULT first = Prepare(layout, progress.Get());
    EXPECT_EQ(first == BO_OK, !c.firstFails);
    // A failed prepare must also leave at least one error on the progress, not just a failing
    // status.
    if (c.firstFails) {
      EXPECT_FALSE(Errors(progress.Get()).empty());
    }
    if (c.retry) {
      // Switching encryption off removes the cause of the first failure, so the retry succeeds in
      // both retry cases.
      layout.main->SetBool(ATTR_DATA_IS_ENCRYPTED, false);
      InterfacePtr<IProgress> again = NewProgress();
      EXPECT_EQ(Prepare(layout, again.Get()), BO_OK);
      // Still one project when both prepares worked: a second prepare raises the prepare count to
      // 2 but does not add a second disc project.
      EXPECT_EQ(layout.object->DiscProjectCount(), 1u);
    }
    EXPECT_EQ(layout.object->PrepareCount(), c.countAfter);
    EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
    // Each finish takes one off and stops at 0: 2 becomes 1, 1 becomes 0, and 0 after the failed
    // prepare stays 0.
    EXPECT_EQ(layout.object->PrepareCount(), std::max<LONG>(c.countAfter - 1, 0));
    // Only "works then retry" has a second prepare left to close.
    if (c.countAfter > 1) {
      EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
      EXPECT_EQ(layout.object->PrepareCount(), 0);
    }
  }
}

TEST(DataLayoutTest, WriteWithoutWriteFeatureAnswersFiveOnTheProgress) {
  Layout layout;
  InterfacePtr<IProgress> progress = NewProgress();
  ASSERT_EQ(Prepare(layout, progress.Get()), BO_OK);
  EXPECT_EQ(layout.object->DiscProjectCount(), 1u);
  InterfacePtr<IProgress> writeProgress = NewProgress();
  IProgress* slot = writeProgress.Get();
  // As in Prepare, slot gets a reference of its own, released below.
  writeProgress->AddRef();
  // The call is accepted even though no write feature is set; the refusal arrives later as the
  // progress status, so a caller that checks only this result would miss it.
  ASSERT_EQ(layout.main->WriteToTargets(&slot), BO_OK);
  EXPECT_EQ(slot->GetStatus(INFINITE), BO_E_NOTIMPLEMENTED);
  EXPECT_EQ(Errors(slot).back(), BO_E_NOTIMPLEMENTED);
  slot->Release();
  EXPECT_EQ(layout.main->RecordFinish(), BO_OK);
  // The finish that brings the prepare count back to 0 also drops the disc project made by the
  // prepare.
  EXPECT_EQ(layout.object->DiscProjectCount(), 0u);
}

TEST(DataLayoutTest, SaveWithoutPathFailsOnTheProgressAndLoadWithoutPathIsRefused) {
  Layout layout;
  // Load refuses a missing path in its own result, whereas save below accepts the call, creates
  // the progress and puts the same code there.
  EXPECT_EQ(layout.main->LoadProject(nullptr, nullptr), BO_E_BUSY);
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(layout.main->SaveProject(nullptr, progress.Put()), BO_OK);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->GetStatus(INFINITE), BO_E_BUSY);
}

// Enciphers a five-byte file with a known password and registers a scripted client for the
// layout's queries. Each test sets the script first, then asks the layout to decrypt and checks
// which questions the client saw.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = Path("data.enc");
    ASSERT_EQ(plat::WriteWholeFileW(Path("plain.txt"), "hello", 5), 0u);
    CCryptographor cryptographor;
    ASSERT_TRUE(cryptographor.EncryptFileToFile(u"Microsoft Enhanced Cryptographic Provider v1.0", u"right password",
                                                Path("plain.txt"), source));
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    clientObject = client.Get();
    ASSERT_EQ(layout.object->RegisterCallback(IQueryCallback::kIid, client.Get()), BO_OK);
  }
  // Runs before the members are destroyed, so the registration is taken back while both layout and
  // client still exist.
  void TearDown() override { layout.object->UnregisterCallback(IQueryCallback::kIid, client.Get()); }

  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(folder / name); }

  // Declared first and therefore destroyed last, after the layout that works on files inside it.
  tmtest::ScratchFolder folder{"datalayout-password"};
  std::u16string source;
  Layout layout;
  InterfacePtr<PasswordClient> client;
  PasswordClient* clientObject = nullptr;  // not owned: client holds it
};

TEST_F(PasswordTest, WrongPasswordAsksAgainUntilItFits) {
  clientObject->script = {{true, u"wrong one"}, {true, u"right password"}};
  const std::u16string target = Path("out.txt");
  EXPECT_EQ(layout.object->AskPasswordAndDecryptFile(source, &target), BO_OK);
  // Each question carries the result of the attempt before it: BO_OK the first time, since nothing
  // has been tried, then BO_E_WRONGPASSWORD after "wrong one".
  EXPECT_EQ(clientObject->errorsSeen, (std::vector<ULONG>{BO_OK, BO_E_WRONGPASSWORD}));
  EXPECT_EQ(clientObject->typesSeen, (std::vector<ULONG>{kDataLayoutQueryType, kDataLayoutQueryType}));
  std::vector<uint8_t> plain;
  ASSERT_EQ(plat::ReadWholeFileW(target, &plain), 0u);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "hello");
}

TEST_F(PasswordTest, CancelEndsTheQuestions) {
  clientObject->script = {{true, u"wrong one"}, {false, u""}};
  EXPECT_EQ(layout.object->AskPasswordAndDecryptFile(source, nullptr), BO_E_CANCELLED);
  // One question was answered wrongly and one cancelled; no third follows.
  EXPECT_EQ(clientObject->errorsSeen.size(), 2u);
}

TEST_F(PasswordTest, MissingFileIsNeverAskedFor) {
  // The right password is ready, so the failure can only come from the missing file.
  clientObject->script = {{true, u"right password"}};
  EXPECT_NE(layout.object->AskPasswordAndDecryptFile(Path("missing.enc"), nullptr), BO_OK);
  // No question at all: the user is not troubled for a password when there is nothing to decipher.
  EXPECT_TRUE(clientObject->errorsSeen.empty());
}

// Scripted media objects: a disc of sessions, each of tracks with a data mode.
class FakeTrack : public CAttributeForwarder<FakeTrack, ITrack> {
 public:
  static constexpr const char16_t* kClassName = u"FakeTrack";
  // The mode is the attribute that tells an audio track from a data track in the table below.
  explicit FakeTrack(ULONG mode) { CAttributeForwarder::SetLong(ATTR_DATA_MODE, mode); }
  HRESULT CreateTrackObject(ULONG, IBoUnknown**) override { return BO_E_NOTSUPPORTED; }
};

class FakeSession : public CAttributeForwarder<FakeSession, ISession> {
 public:
  static constexpr const char16_t* kClassName = u"FakeSession";
  explicit FakeSession(const std::vector<ULONG>& modes) {
    for (ULONG mode : modes) {
      InterfacePtr<FakeTrack> track;
      MakeObject(track.Put(), mode);
      // The vector entry has to hold the track, because the local pointer goes away at the end of
      // each pass.
      tracks.emplace_back(track.Get());
    }
    // Set after the loop so that the stored count agrees with the indexes GetTrack accepts.
    CAttributeForwarder::SetLong(ATTR_TRACK_COUNT, ULONG(tracks.size()));
  }
  HRESULT GetTrack(ULONG index, ITrack** track) override {
    if (index >= tracks.size()) return BO_E_OUTOFRANGE;
    return tracks[index].CopyTo(track);
  }
  // Public so that the table test can compare the answered track with the stored one.
  std::vector<InterfacePtr<ITrack>> tracks;
};

class FakeDisc : public CAttributeForwarder<FakeDisc, IDisc> {
 public:
  static constexpr const char16_t* kClassName = u"FakeDisc";
  explicit FakeDisc(const std::vector<std::vector<ULONG>>& layout) {
    for (const auto& modes : layout) {
      InterfacePtr<FakeSession> session;
      MakeObject(session.Put(), modes);
      sessions.emplace_back(session.Get());
    }
    // For a blank disc this is 0, and GetSession then refuses every index.
    CAttributeForwarder::SetLong(ATTR_SESSION_COUNT, ULONG(sessions.size()));
  }
  HRESULT GetSession(ULONG index, ISession** session) override {
    if (index >= sessions.size()) return BO_E_OUTOFRANGE;
    return sessions[index].CopyTo(session);
  }
  HRESULT CreateDiscObject(ULONG, IBoUnknown**) override { return BO_E_NOTSUPPORTED; }
  std::vector<InterfacePtr<ISession>> sessions;
};

TEST(LastSessionTrackTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::vector<ULONG>> sessions;
    int session;  // the session whose last track is answered, -1 none
  };
  // The rows fix how far the search goes back. If the last session is empty, the one before is
  // tried: {Mode1}, {Mode1}, {} answers session 1. It goes back only once, so {Mode1}, {}, {} ends
  // on another empty session and answers nothing. An audio session answers nothing whether it is
  // reached directly or by stepping back.
  const Case cases[] = {
      {"one data session", {{kDataModeMode1}}, 0},
      {"last of three", {{kDataModeMode1}, {kDataModeMode1}, {kDataModeMode1, kDataModeMode2}}, 2},
      {"last empty: the one before", {{kDataModeMode1}, {kDataModeMode1}, {}}, 1},
      {"audio session", {{kDataModeAudio, kDataModeAudio}}, -1},
      {"audio then empty", {{kDataModeAudio}, {}}, -1},
      {"blank", {}, -1},
      {"two empty at the end", {{kDataModeMode1}, {}, {}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterfacePtr<FakeDisc> disc;
    ASSERT_EQ(MakeObject(disc.Put(), c.sessions), BO_OK);
    InterfacePtr<ITrack> track;
    // Finding no track is still a success, so only the pointer tells the two outcomes apart.
    EXPECT_EQ(GetLastSessionTrack(disc.Get(), track.Put()), BO_OK);
    if (c.session < 0) {
      EXPECT_FALSE(track);
      continue;
    }
    // The cast holds because FakeDisc fills its list with FakeSession objects only.
    auto* session = static_cast<FakeSession*>(disc->sessions[c.session].Get());
    // Compares identity, not the mode: in "last of three" it must be the second track of session
    // 2.
    EXPECT_EQ(track.Get(), session->tracks.back().Get());
  }
  InterfacePtr<ITrack> none;
  EXPECT_EQ(GetLastSessionTrack(nullptr, none.Put()), BO_E_INVALIDARG);
}

}  // namespace

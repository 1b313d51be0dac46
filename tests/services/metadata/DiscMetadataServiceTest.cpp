// The disc-metadata service loaded through the object runtime: the records it appends, the
// submissions it refuses, the hold setting and write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/CdText.h"
#include "metadata/DiscMetadata.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ModuleTable.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"
#include "support/ScratchFolder.h"

namespace {

namespace reg = plat::reg;

// Fixes the default CD-Text language, so results don't depend on the machine's settings. SetUp
// installs it and TearDown takes it out with a null source.
HRESULT EnglishDefault(ULONG* language) {
  *language = kLanguageEnglish;
  return BO_OK;
}

// Offers no IDiscMetadataTracks, so it serves both as a track of a disc and as a submission that
// has no tracks.
class CTestTrack : public CCdTextImpl<CTestTrack, ICdTextContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CTestTrack";
};

// A disc as the audio layout hands it over: its own CD-Text and its tracks'.
class CTestDisc : public CCdTextImpl<CTestDisc, ICdTextContainer, IDiscMetadataTracks> {
 public:
  static constexpr const char16_t* kClassName = u"CTestDisc";
  HRESULT GetTrackCount(ULONG* count) override {
    if (!count) return BO_E_INVALIDARG;
    *count = static_cast<ULONG>(tracks.size());
    return BO_OK;
  }
  HRESULT GetTrackCdText(ULONG index, ICdTextContainer** text) override {
    if (!text) return BO_E_INVALIDARG;
    *text = nullptr;
    // The output is already null at this point, so a caller that runs past the last track never
    // sees a stale pointer.
    if (index >= tracks.size()) return BO_E_OUTOFRANGE;
    return tracks[index].CopyTo(text);
  }
  // In disc order; the element at index 0 appears in the records as track 1.
  std::vector<InterfacePtr<ICdTextContainer>> tracks;
};

void SetTexts(ICdTextContainer* object, ULONG language, const char16_t* title, const char16_t* performer) {
  ASSERT_EQ(object->AddLanguageBlock(language, nullptr), BO_OK);
  // Setting the language selects the block that the title and performer below go into, so it has
  // to come before them. The block stays selected afterwards, and a later SetString on the same
  // object changes it. A null title or performer is left unset.
  ASSERT_EQ(object->SetLong(AttrCdTextLanguage, language), BO_OK);
  if (title) {
    ASSERT_EQ(object->SetString(ATTR_TITLE, title), BO_OK);
  }
  if (performer) {
    ASSERT_EQ(object->SetString(ATTR_ARTIST_PERFORMER, performer), BO_OK);
  }
}

class DiscMetadataServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    SetCdTextDefaultLanguageSource(&EnglishDefault);
    // A hold value left by an earlier run would keep every submission pending.
    reg::DeleteValue(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue);
    ASSERT_EQ(BoCreate<IDiscMetadata>(CLSID_DiscMetadata, m_service.Put()), BO_OK);
    ASSERT_TRUE(m_service);
  }
  void TearDown() override {
    // The service goes before the hold value does, so a submission that is still held is dropped
    // instead of being written during cleanup.
    m_service = nullptr;
    reg::DeleteValue(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue);
    SetCdTextDefaultLanguageSource(nullptr);
  }

  // The part up to share is what m_env puts in XDG_DATA_HOME; the service adds the rest and
  // creates the folders when it writes.
  std::string RecordsPath() const { return m_scratch.Path() + "/fresh/share/tallowmere/disc-metadata/submissions.txt"; }
  // A missing file also reads as an empty string, so tests that need it to be absent ask
  // FileExists.
  std::string Records() const {
    std::ifstream in(RecordsPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  InterfacePtr<CTestDisc> NewDisc() {
    InterfacePtr<CTestDisc> disc;
    // EXPECT is used because the ASSERT macros return without a value, which doesn't compile in a
    // function that returns one.
    EXPECT_EQ(MakeObject<CTestDisc>(disc.Put()), BO_OK);
    return disc;
  }
  InterfacePtr<ICdTextContainer> NewTrack() {
    InterfacePtr<CTestTrack> track;
    EXPECT_EQ(MakeObject<CTestTrack>(track.Put()), BO_OK);
    return track;
  }
  // Submits and waits for the record.
  HRESULT SubmitAndWait(const char16_t* startList, ICdTextContainer* text) {
    InterfacePtr<IAttributeContainer> receipt;
    HRESULT hr = m_service->SubmitDiscInfo(startList, text, receipt.Put());
    // Without this return a refusal would be hidden, since GetStatus can still answer BO_OK after
    // a refused submission.
    if (hr != BO_OK) return hr;
    EXPECT_TRUE(receipt);
    // The record is written after SubmitDiscInfo returns, so the file may be read only once this
    // wait has ended.
    return m_service->GetStatus(10000);
  }

  // Each test's data folder starts missing, two levels down, as on a fresh machine.
  tmtest::ScratchFolder m_scratch{"metadata"};
  // Must stay below m_scratch: members are built in the order they are declared, and this one
  // reads the folder's path. Both exist before SetUp creates the service.
  tmtest::ScopedEnv m_env{"XDG_DATA_HOME", m_scratch.Path() + "/fresh/share"};
  InterfacePtr<IDiscMetadata> m_service;
};

TEST_F(DiscMetadataServiceTest, RecordListsEveryBlockOfDiscAndTracksInBlockOrder) {
  auto disc = NewDisc();
  SetTexts(disc.Get(), 9, u"Album", u"Band");
  SetTexts(disc.Get(), 7, u"Platte", nullptr);
  // The order names only 7, so that block comes first although it was added second. Block 9
  // follows, and 0x11, which only the second track has, comes last as 17. Block numbers count
  // positions in the record, not languages.
  const ULONG order[] = {7};
  ASSERT_EQ(disc->SetLongArray(AttrCdTextLanguageOrder, order, 1), BO_OK);
  auto first = NewTrack();
  // A text must stay on one line of the record, so the line break becomes a backslash and an n,
  // and the backslash is doubled. Quotes pass unchanged.
  SetTexts(first.Get(), 9, u"Line\nbreak \\ \"quoted\"", u"Singer");
  auto second = NewTrack();
  SetTexts(second.Get(), 0x11, u"\u6771\u4eac", u"Tab\there");  // a language only this track has
  disc->tracks = {first, second};
  ASSERT_EQ(m_service->SetBool(AttrDiscInfoOption1, true), BO_OK);
  // The test never sets this option on the disc; the copy still succeeds and the record shows 0.
  ASSERT_EQ(CopyBoolAttribute(AttrDiscInfoOption2, disc.Get(), m_service.Get()), BO_OK);

  ASSERT_EQ(SubmitAndWait(u"150 160 180", disc.Get()), BO_OK);
  const std::string expected =
      "start-list: 150 160 180\n"
      "option 1: 1\n"
      "option 2: 0\n"
      "block 1 language: 7\n"
      "block 1 disc title: Platte\n"
      "block 1 disc performer: \n"
      "block 1 track 1 title: \n"
      "block 1 track 1 performer: \n"
      "block 1 track 2 title: \n"
      "block 1 track 2 performer: \n"
      "block 2 language: 9\n"
      "block 2 disc title: Album\n"
      "block 2 disc performer: Band\n"
      "block 2 track 1 title: Line\\nbreak \\\\ \"quoted\"\n"
      "block 2 track 1 performer: Singer\n"
      "block 2 track 2 title: \n"
      "block 2 track 2 performer: \n"
      "block 3 language: 17\n"
      "block 3 disc title: \n"
      "block 3 disc performer: \n"
      "block 3 track 1 title: \n"
      "block 3 track 1 performer: \n"
      "block 3 track 2 title: \xE6\x9D\xB1\xE4\xBA\xAC\n"
      "block 3 track 2 performer: Tab\\there\n"
      "\n";
  // A missing text keeps its line with nothing after the colon, so the blocks are equally long.
  // With two tracks that is one language line, two disc lines and four track lines, seven in all.
  // An empty line ends the record.
  EXPECT_EQ(Records(), expected);
  struct stat info{};
  ASSERT_EQ(::stat(RecordsPath().c_str(), &info), 0);
  // The mask drops the file type bits. What remains is read and write for the owner and nothing
  // for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DiscMetadataServiceTest, SubmissionsAppendInTheOrderMadeAcrossServiceObjects) {
  auto disc = NewDisc();
  SetTexts(disc.Get(), 9, u"One", u"P");
  ASSERT_EQ(m_service->SubmitDiscInfo(u"150 300", disc.Get(), nullptr), BO_OK);
  // The same disc changes between the calls, and both titles must turn up in the file, so each
  // submission takes its texts when it is made.
  ASSERT_EQ(disc->SetString(ATTR_TITLE, u"Two"), BO_OK);
  ASSERT_EQ(m_service->SubmitDiscInfo(u"150 400", disc.Get(), nullptr), BO_OK);
  // With both records written before the second service starts, the place of its record after them
  // is certain.
  ASSERT_EQ(m_service->GetStatus(10000), BO_OK);
  InterfacePtr<IDiscMetadata> other;
  ASSERT_EQ(BoCreate<IDiscMetadata>(CLSID_DiscMetadata, other.Put()), BO_OK);
  ASSERT_EQ(other->SubmitDiscInfo(u"150", disc.Get(), nullptr), BO_OK);
  // The file is read next without a GetStatus call, so the release must finish the write before it
  // returns.
  other = nullptr;  // a released service still writes what it was given
  const std::string records = Records();
  const size_t one = records.find("start-list: 150 300\n");
  const size_t two = records.find("start-list: 150 400\n");
  // The line end in the search text keeps this from matching the longer lists, which also begin
  // with 150.
  const size_t three = records.find("start-list: 150\n");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(three, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(records.find("disc title: One\n"), std::string::npos);
  EXPECT_NE(records.find("disc title: Two\n"), std::string::npos);
}

TEST_F(DiscMetadataServiceTest, BadSubmissionsAreRefusedAndWriteNothing) {
  auto disc = NewDisc();
  std::u16string tooMany = u"150";
  // One number and a hundred more make 101, one above the limit.
  for (int i = 0; i < 100; ++i) tooMany += u" 200";
  struct Case {
    const char* what;
    const char16_t* startList;
    bool container;
  };
  // A start list needs at least one decimal number, with exactly one blank between numbers and
  // none at the ends. A line break let through would add a line of its own to the record.
  const Case cases[] = {
      {"null start list", nullptr, true},
      {"empty start list", u"", true},
      {"doubled blank", u"150  160", true},
      {"leading blank", u" 150", true},
      {"trailing blank", u"150 ", true},
      {"not a number", u"150 1a0", true},
      {"a line break", u"150\nstart-list: 1", true},
      {"eleven digits", u"150 12345678901", true},
      {"101 numbers", tooMany.c_str(), true},
      {"null container", u"150 160", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Non-null at first, so the check below proves that a refusal clears the receipt.
    IAttributeContainer* receipt = reinterpret_cast<IAttributeContainer*>(this);
    EXPECT_EQ(m_service->SubmitDiscInfo(c.startList, c.container ? disc.Get() : nullptr, &receipt), BO_E_INVALIDARG);
    EXPECT_EQ(receipt, nullptr);
    // A refused submission isn't a failed write and leaves the status at BO_OK.
    EXPECT_EQ(m_service->GetStatus(0), BO_OK);
  }
  EXPECT_FALSE(plat::FileExists(RecordsPath()));
  std::u16string most = u"150";
  // 1 + 99 gives exactly 100 numbers, the most that is accepted, and 4294967295 is the largest
  // 32-bit value.
  for (int i = 0; i < 99; ++i) most += u" 4294967295";
  EXPECT_EQ(SubmitAndWait(most.c_str(), disc.Get()), BO_OK);
}

TEST_F(DiscMetadataServiceTest, ContainerWithoutTracksAndAtMostEightBlocks) {
  InterfacePtr<CTestTrack> plain;
  ASSERT_EQ(MakeObject<CTestTrack>(plain.Put()), BO_OK);
  // Adds ten blocks, of which the record keeps the first eight; languages 9 and 10 are left out.
  for (ULONG language = 1; language <= 10; ++language) SetTexts(plain.Get(), language, u"T", u"P");
  ASSERT_EQ(SubmitAndWait(u"150 160", plain.Get()), BO_OK);
  const std::string records = Records();
  EXPECT_NE(records.find("block 8 language: 8\n"), std::string::npos);
  EXPECT_EQ(records.find("block 9 "), std::string::npos);
  EXPECT_EQ(records.find(" track "), std::string::npos);
}

TEST_F(DiscMetadataServiceTest, HoldSettingKeepsTheSubmissionPendingWithTheTextsOfItsCall) {
  auto disc = NewDisc();
  SetTexts(disc.Get(), 9, u"Before", u"P");
  // The hold must be in place before the submission, which could otherwise be written at once.
  ASSERT_TRUE(reg::SetDword(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue, 1));
  ASSERT_EQ(m_service->SubmitDiscInfo(u"150 160", disc.Get(), nullptr), BO_OK);
  ASSERT_EQ(disc->SetString(ATTR_TITLE, u"After"), BO_OK);
  EXPECT_EQ(m_service->GetStatus(0), BO_S_RUNNING);
  // Waiting doesn't lift the hold: the time runs out and the submission is still pending.
  EXPECT_EQ(m_service->GetStatus(100), BO_S_RUNNING);
  EXPECT_FALSE(plat::FileExists(RecordsPath()));
  ASSERT_TRUE(reg::DeleteValue(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue));
  // Nothing is submitted again. Removing the value is enough for the service to write the held
  // record during this wait.
  EXPECT_EQ(m_service->GetStatus(10000), BO_OK);
  EXPECT_NE(Records().find("disc title: Before\n"), std::string::npos);
  EXPECT_EQ(Records().find("After"), std::string::npos);
}

TEST_F(DiscMetadataServiceTest, ReleasedWhileHeldDropsTheSubmission) {
  auto disc = NewDisc();
  ASSERT_TRUE(reg::SetDword(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue, 1));
  ASSERT_EQ(m_service->SubmitDiscInfo(u"150", disc.Get(), nullptr), BO_OK);
  // Releasing a service normally writes what is pending, but while the hold is set the submission
  // is given up, and removing the value later doesn't bring it back.
  m_service = nullptr;
  ASSERT_TRUE(reg::DeleteValue(reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue));
  EXPECT_FALSE(plat::FileExists(RecordsPath()));
}

TEST_F(DiscMetadataServiceTest, UnwritableRecordsFileAnswersWriteFailed) {
  auto disc = NewDisc();
  const std::string folder = m_scratch.Path() + "/fresh/share/tallowmere/disc-metadata";
  struct Case {
    const char* what;
    bool fifo;  // the records file is a FIFO; otherwise its folder is a file
  };
  for (const Case& c : {Case{"records file is a FIFO", true}, Case{"folder is a file", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat::CreateFolders(m_scratch.Path() + "/fresh/share/tallowmere"));
    // Clears what the previous round left. The FIFO has to go before its folder can be removed,
    // and the last call covers a plain file in the folder's place. On the first round there is
    // nothing to remove and the failures don't matter.
    std::remove((folder + "/submissions.txt").c_str());
    ::rmdir(folder.c_str());
    std::remove(folder.c_str());
    if (c.fifo) {
      ASSERT_TRUE(plat::CreateFolders(folder));
      // Opening a FIFO for writing normally blocks until a reader appears, so the service must
      // report a failure here instead of hanging.
      ASSERT_EQ(::mkfifo((folder + "/submissions.txt").c_str(), 0600), 0);
    } else {
      std::ofstream(folder).put('x');
    }
    EXPECT_EQ(SubmitAndWait(u"150 160", disc.Get()), BO_E_WRITEFAILED);
    // The failure is still answered after the wait that first reported it.
    EXPECT_EQ(m_service->GetStatus(0), BO_E_WRITEFAILED);
  }
  std::remove((folder + "/submissions.txt").c_str());
  std::remove(folder.c_str());
  EXPECT_EQ(SubmitAndWait(u"150 160", disc.Get()), BO_OK);  // the next write succeeds again
}

TEST(DiscMetadataModule, EntryServesOnlyTheServiceClass) {
  const char* bin = std::getenv("TM_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  plat::ModuleHandle module = plat::LoadModule(std::string(bin) + "/Tallowmere/metadata.dll");
  ASSERT_NE(module, nullptr) << plat::LastLoadError();
  auto entry = reinterpret_cast<DllBoGetClassObjectFn>(plat::GetProcAddress(module, "DllBoGetClassObject"));
  ASSERT_NE(entry, nullptr);
  // Its own address serves as a non-null start value, so the null check below means something.
  void* out = &out;
  EXPECT_EQ(entry(CLSID_ErrorText, IDiscMetadata::kIid, &out), BO_E_NOTFOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(entry(CLSID_DiscMetadata, IDiscMetadata::kIid, nullptr), BO_E_INVALIDARG);
  // The track interface belongs to the submitted disc, and the service object doesn't offer it.
  EXPECT_EQ(entry(CLSID_DiscMetadata, IDiscMetadataTracks::kIid, &out), E_NOINTERFACE);
  ASSERT_EQ(entry(CLSID_DiscMetadata, IAttributeContainer::kIid, &out), BO_OK);
  ASSERT_NE(out, nullptr);
  // The object's code lives in the module, so it is released before the module is unloaded.
  static_cast<IAttributeContainer*>(out)->Release();
  plat::FreeModule(module);
}

}  // namespace

// The engine's audio writing onto a virtual recorder: tracks pulled through their data
// sources, the images written (BIN, CUE, CD-Text packs, cdrdao TOC) and read back by libcdio
// and the outside tools; the CD-Text block routing; the prepare refusals; cancel, failure and
// test writes leaving the medium blank.
#include <gtest/gtest.h>

#include <cdio/cdio.h>
#include <cdio/cdtext.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AudioData.h"
#include "engine/EngineDevices.h"
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "engine/EngineInterfaces.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/QueryCallback.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "support/EngineAudioDisc.h"

namespace {

namespace fs = std::filesystem;
constexpr char16_t kLetter = u'A';

using enginefix::CPatternSource;
using enginefix::Pattern;

// Records the notifications in order.
class CNotes : public CObject<CNotes, INotifyCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CNotes";
  // Keeps the type and ignores the container, and answers BO_OK so that recording never fails the
  // operation being watched.
  HRESULT Notify(ULONG type, IAttributeContainer*) override {
    types.push_back(type);
    return BO_OK;
  }
  std::vector<ULONG> types;
};

// Runs the command through the shell with stderr folded into the result, so a tool's complaints
// appear in the failure message. If popen fails, the result is empty and *code keeps the value the
// caller gave it.
std::string RunTool(const std::string& command, int* code) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  int status = pclose(pipe);
  // The exit code counts only after a normal exit; a tool ended by a signal gives -1. A tool that
  // is not installed gives the shell's 127, so a check for 0 fails in both cases.
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size or the content.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives a test a project on a blank virtual disc and clears the registry keys that steer faults
// and settings. Tests add tracks, set attributes, call Burn, and then look at the result in two
// ways: the image files in m_folder, and plat::ReadMedium on kLetter. Table-driven tests call
// SetUp or StartProject again for each row, because a burned disc cannot be used twice.
class AudioWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the test as well as after it, since a run that was cut short never reached
    // TearDown and its injected faults would carry over.
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kSettingsKey);
    StartProject();
  }
  // A new project on a blank CD in a new recorder folder.
  void StartProject() {
    const char* home = std::getenv("TM_TEST_HOME");
    // TM_TEST_HOME counts as unset when it is empty too; otherwise the folder would land at the
    // root of the file system.
    m_folder = std::string(home && *home ? home : "/tmp/tm-audio-write") + "/audio-write/A";
    // ASSERT returns from StartProject only. When a test body calls SetUp or StartProject itself,
    // the body runs on after such a failure.
    ASSERT_TRUE(m_disc.Start(kLetter, m_folder));
  }
  void TearDown() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kSettingsKey);
  }

  // A track of length blocks whose source delivers delivered blocks.
  InterfacePtr<IAttributeContainer> AddTrack(ULONG length, ULONG delivered, ULONG seed) {
    auto track = m_disc.AddTrack(length, delivered, seed);
    // EXPECT, because gtest's ASSERT macros need a function that returns void and this one returns
    // the track.
    EXPECT_TRUE(track);
    return track;
  }

  HRESULT Burn() { return m_disc.Burn(); }

  std::string m_folder;
  enginefix::AudioDiscProject m_disc;
  // These are references into m_disc, not copies, so they show the new project after StartProject
  // without being assigned again.
  InterfacePtr<IEngineAudioProject>& m_project = m_disc.project;
  InterfacePtr<IEngineTrackList>& m_list = m_disc.list;
  std::vector<InterfacePtr<CPatternSource>>& m_sources = m_disc.sources;
};

// A void function so that ASSERT can be used; a failure leaves this helper but not the test that
// called it.
void SetText(IAttributeContainer* object, ULONG id, const char16_t* text) {
  ASSERT_EQ(object->SetString(id, text), BO_OK);
}

TEST_F(AudioWriteTest, TwoBlocksOfCdTextAndTheSectorsReadBackEverywhere) {
  // The seeds 1 to 3 equal the track numbers, so the byte check below can compute the expected
  // data as Pattern(t + 1, i), and swapped tracks would show.
  auto first = AddTrack(100, 100, 1);
  auto second = AddTrack(80, 60, 2);   // short: padded with silence
  auto third = AddTrack(40, 55, 3);    // long: cut
  ASSERT_EQ(m_project->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, 2), BO_OK);
  // Column 0 is the disc title and column t + 1 the title of track t. The quotes and the line
  // break in block 0 are characters that a line-based sheet cannot hold as they are, while the
  // packs must return them unchanged.
  const char16_t* titles[2][4] = {{u"Disc \"One\"", u"Alpha", u"Beta\nLine", u"Gamma"},
                                  {u"Disque un", u"Alpha fr", u"Beta fr", u"Gamma fr"}};
  IAttributeContainer* tracks[3] = {first.Get(), second.Get(), third.Get()};
  for (ULONG b = 0; b < 2; ++b) {
    // The index must be set before the texts: project and track attributes go to the block that is
    // selected at that moment. Without this line the second round would overwrite the first
    // block's titles.
    ASSERT_EQ(m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b), BO_OK);
    // CD-Text language codes: 0x09 is English and 0x0F French, which the checks below expect by
    // name.
    m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE, b == 0 ? 0x09 : 0x0F);
    SetText(m_project.Get(), ATTR_TITLE, titles[b][0]);
    SetText(m_project.Get(), ATTR_ARTIST_PERFORMER, b == 0 ? u"Band" : u"Groupe");
    for (int t = 0; t < 3; ++t) SetText(tracks[t], ATTR_TITLE, titles[b][t + 1]);
  }
  // The selection reads each block's own text back.
  for (ULONG b = 0; b < 2; ++b) {
    m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b);
    EXPECT_EQ(ReadString(m_project.Get(), ATTR_TITLE).value_or(u""), titles[b][0]);
    // The selection is made on the project, yet the track has to follow it as well.
    EXPECT_EQ(ReadString(second.Get(), ATTR_TITLE).value_or(u""), titles[b][2]);
  }
  // Set once, while block 1 is still selected. Both codes belong to the disc and not to a
  // language, so the checks below expect them in block 0 too.
  SetText(m_project.Get(), ATTR_UPC, u"0123456789012");
  SetText(first.Get(), ATTR_ISRC, u"USABC1234567");
  InterfacePtr<CNotes> notes;
  MakeObject<CNotes>(notes.Put());
  InterfacePtr<ICallbackRegistration> registration;
  registration.QueryFrom(m_project);
  // Registered after the attributes are set, so the recorded list covers the burn and not the
  // preparation of the texts.
  ASSERT_EQ(registration->RegisterCallback(INotifyCallback::kIid, notes.Get()), BO_OK);

  ASSERT_EQ(Burn(), BO_OK);
  // Comparing the whole vector also fails on an extra, a missing or a reordered notification.
  EXPECT_EQ(notes->types, (std::vector<ULONG>{6010, 6020}));

  // Sectors: each track its length, padded with zeros, cut where it delivered more.
  auto bin = ReadAll(m_folder + "/disc.bin");
  // 100 + 80 + 40 = 220 blocks: the tracks' lengths decide the size, not the 215 blocks that the
  // sources offer.
  ASSERT_EQ(bin.size(), static_cast<size_t>(220) * kAudioBlockBytes);
  // The third source offers 55 blocks, but 40 stands here because the rest is cut at the track's
  // length.
  ULONG lengths[3] = {100, 80, 40}, delivered[3] = {100, 60, 40};
  size_t at = 0;
  for (int t = 0; t < 3; ++t) {
    // i starts again for each track while at runs on through the file. Track 2 begins 100 blocks
    // in; its first 60 blocks hold the pattern and its last 20 must be zero.
    for (size_t i = 0; i < static_cast<size_t>(lengths[t]) * kAudioBlockBytes; ++i, ++at) {
      uint8_t expected = i < static_cast<size_t>(delivered[t]) * kAudioBlockBytes ? Pattern(t + 1, i) : 0;
      if (bin[at] != expected) {
        ADD_FAILURE() << "track " << t + 1 << " byte " << i;
        // Ends the outer loop along with the break, so one wrong byte gives one failure instead of
        // one for every byte that follows.
        t = 3;
        break;
      }
    }
  }

  // The medium as the platform reads it.
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::Closed);
  ASSERT_EQ(medium->tracks.size(), 3u) << medium->readError;
  for (int t = 0; t < 3; ++t) EXPECT_EQ(medium->tracks[t].length, lengths[t]);
  EXPECT_EQ(medium->title, titles[0][0]);  // the packs' bytes, not the CUE line's copy
  // Every block, its language and its texts of disc and tracks.
  ASSERT_EQ(medium->cdText.size(), 2u);
  for (ULONG b = 0; b < 2; ++b) {
    const plat::CdTextBlock& block = medium->cdText[b];
    EXPECT_EQ(block.index, b);
    EXPECT_EQ(block.language, b == 0 ? 0x09u : 0x0Fu);
    EXPECT_EQ(block.languageName, b == 0 ? "English" : "French");
    EXPECT_EQ(block.disc[static_cast<size_t>(plat::CdTextField::Title)], titles[b][0]);
    EXPECT_EQ(block.disc[static_cast<size_t>(plat::CdTextField::Performer)], b == 0 ? u"Band" : u"Groupe");
    EXPECT_EQ(block.disc[static_cast<size_t>(plat::CdTextField::UpcEan)], u"0123456789012");
    ASSERT_EQ(block.tracks.size(), 3u);
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(block.tracks[t].first, static_cast<DWORD>(t + 1));
      EXPECT_EQ(block.tracks[t].second[static_cast<size_t>(plat::CdTextField::Title)], titles[b][t + 1]);
    }
    EXPECT_EQ(block.tracks[0].second[static_cast<size_t>(plat::CdTextField::Isrc)], u"USABC1234567");
  }

  // Every block through libcdio's own pack parser.
  auto cdt = ReadAll(m_folder + "/disc.cdt");
  // A CD-Text pack is 18 bytes: 4 of header, 12 of text and 2 of checksum. Any remainder means a
  // broken pack.
  ASSERT_EQ(cdt.size() % 18, 0u);
  cdtext_t* text = cdtext_init();
  ASSERT_EQ(cdtext_data_init(text, cdt.data(), cdt.size()), 0);
  cdtext_lang_t* languages = cdtext_list_languages_v2(text);
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(languages[0], CDTEXT_LANGUAGE_ENGLISH);
  EXPECT_EQ(languages[1], CDTEXT_LANGUAGE_FRENCH);
  for (int b = 0; b < 2; ++b) {
    // libcdio's getters answer for the language selected here, so this must come before them.
    // Entry 0 is the disc and 1 to 3 are the tracks.
    ASSERT_TRUE(cdtext_set_language_index(text, b));
    const char* disc = cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(plat::Utf8ToUtf16(disc), titles[b][0]) << b;  // the packs keep the bytes
    for (int t = 0; t < 3; ++t) {
      const char* title = cdtext_get_const(text, CDTEXT_FIELD_TITLE, t + 1);
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(plat::Utf8ToUtf16(title), titles[b][t + 1]) << b << " " << t;
    }
  }
  // The strings from cdtext_get_const belong to this object, so nothing may use them after this
  // call.
  cdtext_destroy(text);

  // The outside tools open the images.
  int code = -1;
  std::string info = RunTool("cd-info --no-device-info --no-disc-mode --cue-file " + m_folder + "/disc.cue", &code);
  EXPECT_EQ(code, 0) << info;
  // cd-info counts languages from 0, so 1 is the second block.
  EXPECT_NE(info.find("Language 1 'French'"), std::string::npos) << info;
  EXPECT_NE(info.find("TITLE: Gamma fr"), std::string::npos) << info;
  std::string toc = RunTool("cdrdao show-toc " + m_folder + "/disc.toc", &code);
  EXPECT_EQ(code, 0) << toc;
  // 220 blocks at 75 a second are 2 seconds (150 blocks) and 70 left over, hence 00:02:70.
  EXPECT_NE(toc.find("END    00:02:70(   220)"), std::string::npos) << toc;
  // Sector 219 is the last of 220 counted from 0, so the read fails if the sheet describes a
  // shorter disc.
  std::string sector = RunTool("cd-read --cue-file " + m_folder + "/disc.cue -m audio -s 219 -n 1", &code);
  EXPECT_EQ(code, 0) << sector;
}

TEST_F(AudioWriteTest, BlocksPerReadSettingSetsTheRunSize) {
  // Three cases for a track of 60 blocks: 1 divides it evenly, 27 leaves a short last run (27 + 27
  // + 6), and 100 is more than the whole track.
  for (DWORD perRead : {1u, 27u, 100u}) {
    SCOPED_TRACE(perRead);
    // Called by hand for a blank disc and cleared keys in each round. It has to come before
    // SetDword, since it deletes the settings key.
    SetUp();
    m_sources.clear();
    plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kSettingsKey, orvath::kAudioBlocksPerReadValue, perRead);
    AddTrack(60, 60, 5);
    ASSERT_EQ(Burn(), BO_OK);
    // One entry equal to the setting is expected in each case, even for 100, where the request is
    // larger than the track.
    EXPECT_EQ(m_sources[0]->runSizes, (std::vector<ULONG>{perRead}));
    auto bin = ReadAll(m_folder + "/disc.bin");
    ASSERT_EQ(bin.size(), 60u * kAudioBlockBytes);
    // Checks the very last byte, which would be wrong if a short final run were lost or padded.
    EXPECT_EQ(bin[60u * kAudioBlockBytes - 1], Pattern(5, 60u * kAudioBlockBytes - 1));
  }
}

TEST_F(AudioWriteTest, SinkAnsweringCallAgainIsRetried) {
  AddTrack(30, 30, 1);
  // The sink is told to answer "call again" three times. The burn must still succeed, and the
  // source must have counted the same three.
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kWriteAgainCount, 3);
  ASSERT_EQ(Burn(), BO_OK);
  EXPECT_EQ(m_sources[0]->callAgain, 3);
}

// Whatever the reason for not recording, the medium must stay blank. The rows cover a fault in the
// middle of the data, a test write that succeeds, two codes one character short of their 13 and
// 12, and a full medium.
TEST_F(AudioWriteTest, FailureTestWriteAndBadCodesLeaveTheMediumBlank) {
  struct Case {
    const char* name;
    const char* fault;
    bool testWrite;
    const char16_t* upc;
    const char16_t* isrc;
    HRESULT expected;
  } cases[] = {
      {"failure after 40 blocks", orvath::kAudioFailAfterBlocks, false, nullptr, nullptr, ENGINE_E_WRITE_FAILED},
      {"test write", nullptr, true, nullptr, nullptr, BO_OK},
      {"UPC of 12 digits", nullptr, false, u"012345678901", nullptr, BO_E_INVALIDARG},
      {"ISRC of 11", nullptr, false, nullptr, u"USABC123456", BO_E_INVALIDARG},
      {"medium full", orvath::kMediumFull, false, nullptr, nullptr, ENGINE_E_MEDIUM_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m_sources.clear();
    auto track = AddTrack(100, 100, 1);
    // The value 40 goes to whichever fault the row names. In the first row it lets 40 of the
    // track's 100 blocks through, so the failure comes when data has already been written and must
    // be undone.
    if (c.fault) plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, c.fault, 40);
    if (c.testWrite) m_project->SetBool(ATTR_PERFORM_TEST_WRITE, true);
    // The results of setting the codes are not checked; the row expects the refusal from Burn.
    if (c.upc) m_project->SetString(ATTR_UPC, c.upc);
    if (c.isrc) track->SetString(ATTR_ISRC, c.isrc);
    EXPECT_EQ(Burn(), c.expected);
    auto medium = plat::ReadMedium(kLetter);
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->status, plat::MediumStatus::Blank);
    // No partial image may remain beside the state file, not even after the test write, which
    // returns BO_OK.
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      EXPECT_EQ(entry.path().filename().string(), "medium.state");
    }
    // Removes this row's fault key before the next row.
    TearDown();
  }
}

// The first burn uses up the disc, so preparing the same project again must be refused before
// anything is written.
TEST_F(AudioWriteTest, NoBlankCdAnswersWrongDisc) {
  AddTrack(10, 10, 1);
  ASSERT_EQ(Burn(), BO_OK);
  m_sources.clear();
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(m_project->PrepareForRecording(progress.Put()), BO_E_WRONGDISC);
}

TEST_F(AudioWriteTest, CancelLeavesTheMediumBlank) {
  AddTrack(100, 100, 1);
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(m_project->PrepareForRecording(progress.Put()), BO_OK);
  InterfacePtr<IProgress> writing;
  ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, writing.Put()), BO_OK);
  // Requested before the write starts, so the outcome does not depend on timing.
  writing->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
  IProgress* slot = writing.Get();
  // WriteToTargets takes the address of the pointer and could put another one there. slot
  // therefore holds a reference of its own, given back by the Release below, apart from the one
  // that writing holds.
  slot->AddRef();
  EXPECT_EQ(m_project->WriteToTargets(&slot), BO_E_CANCELLED);
  EXPECT_EQ(slot, writing.Get());  // the caller's progress is reported on, not replaced
  slot->Release();
  // Ends what the successful PrepareForRecording began; the cancelled write does not make this
  // call unnecessary. The medium is looked at only afterwards.
  m_project->RecordFinish();
  EXPECT_EQ(plat::ReadMedium(kLetter)->status, plat::MediumStatus::Blank);
}

}  // namespace

namespace {

// Eight blocks is the upper limit, so 8 is a valid count but not a valid index: indexes run from 0
// to 7. The two refusals also differ, BO_E_INVALIDARG for the count and BO_E_OUTOFRANGE for the
// index.
TEST_F(AudioWriteTest, BlockSelectionLimitsAndSeparateTexts) {
  auto track = AddTrack(10, 10, 1);
  struct Case {
    ULONG id;
    ULONG value;
    HRESULT expected;
  } cases[] = {
      {ATTR_CD_TEXT_BLOCK_COUNT, 8, BO_OK},
      {ATTR_CD_TEXT_BLOCK_COUNT, 9, BO_E_INVALIDARG},
      {ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, 7, BO_OK},
      {ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, 8, BO_E_OUTOFRANGE},
  };
  for (const auto& c : cases) EXPECT_EQ(m_project->SetLong(c.id, c.value), c.expected) << c.id << " " << c.value;
  // The refused 9 must leave the accepted 8 in place.
  EXPECT_EQ(m_project->GetLong(ATTR_CD_TEXT_BLOCK_COUNT), 8u);
  // Eight blocks, each its own texts on disc and track; nothing shared but UPC and ISRC.
  for (ULONG b = 0; b < 8; ++b) {
    m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b);
    // Builds "block 0" to "block 7"; adding b to the digit works because b stays below 10.
    std::u16string text = u"block " + std::u16string(1, static_cast<char16_t>(u'0' + b));
    m_project->SetString(ATTR_ARTIST_PERFORMER, text.c_str());
    // The same composer for the disc in every block but a different one for the track, so a track
    // text mistaken for the disc's would show.
    m_project->SetString(ATTR_COMPOSER, u"disc");
    track->SetString(ATTR_COMPOSER, text.c_str());
    m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE, 0x09 + b);
  }
  // A second pass, made after all blocks are written, so a later block overwriting an earlier one
  // is noticed.
  for (ULONG b = 0; b < 8; ++b) {
    m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b);
    std::u16string text = u"block " + std::u16string(1, static_cast<char16_t>(u'0' + b));
    EXPECT_EQ(ReadString(m_project.Get(), ATTR_ARTIST_PERFORMER).value_or(u""), text);
    EXPECT_EQ(ReadString(track.Get(), ATTR_COMPOSER).value_or(u""), text);
    EXPECT_EQ(m_project->GetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE), 0x09 + b);
  }
  ASSERT_EQ(Burn(), BO_OK);
  auto cdt = ReadAll(m_folder + "/disc.cdt");
  cdtext_t* text = cdtext_init();
  ASSERT_EQ(cdtext_data_init(text, cdt.data(), cdt.size()), 0);
  for (int b = 0; b < 8; ++b) {
    ASSERT_TRUE(cdtext_set_language_index(text, b)) << b;
    // Entry 1 is the track; its composer carries the block number, while entry 0 would read
    // "disc".
    const char* composer = cdtext_get_const(text, CDTEXT_FIELD_COMPOSER, 1);
    ASSERT_NE(composer, nullptr) << b;
    EXPECT_EQ(std::string(composer), "block " + std::to_string(b));
  }
  cdtext_destroy(text);
  // A disc without titles still reads through the CUE sheet: libcdio and the platform see all
  // eight blocks.
  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->cdText.size(), 8u) << medium->readError;
  for (DWORD b = 0; b < 8; ++b) {
    EXPECT_EQ(medium->cdText[b].language, 0x09 + b);
    EXPECT_EQ(plat::Utf16ToUtf8(medium->cdText[b].disc[static_cast<size_t>(plat::CdTextField::Performer)]),
              "block " + std::to_string(b));
  }
  int code = -1;
  std::string info = RunTool("cd-info --no-device-info --no-disc-mode --cue-file " + m_folder + "/disc.cue", &code);
  EXPECT_EQ(code, 0) << info;
  // Looks for the parser's message as well, as the exit code alone need not reveal that the texts
  // were dropped.
  EXPECT_EQ(info.find("failed to parse CD-TEXT"), std::string::npos) << info;
  // Counted from 0, language 7 is the eighth block.
  EXPECT_NE(info.find("Language 7 "), std::string::npos) << info;
  EXPECT_NE(info.find("COMPOSER: block 7"), std::string::npos) << info;
}

TEST_F(AudioWriteTest, TextOutsideTheBlockCharacterSetIsRefused) {
  auto track = AddTrack(10, 10, 1);
  m_project->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, 1);
  // SetString takes the text without a check here; the refusal is expected from
  // PrepareForRecording, where text and character code are both known.
  track->SetString(ATTR_TITLE, u"\u65e5\u672c");  // not in ISO 8859-1
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(m_project->PrepareForRecording(progress.Put()), BO_E_INVALIDARG);
  // The same text in a block of MS-JIS goes through.
  m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_CHAR_CODE, 0x80);
  // The same project and title go through once the code is changed, so an earlier refusal must not
  // leave the project stuck.
  EXPECT_EQ(m_project->PrepareForRecording(progress.Put()), BO_OK);
  m_project->RecordFinish();
}

// The disc's genre per block, and texts that follow empty ones, as libcdio reads the packs.
TEST_F(AudioWriteTest, GenreAndTextsAfterEmptyTextsReadBackThroughLibcdio) {
  struct Case {
    const char* what;
    const char* disc;  // composer of disc, track 1, track 2 ("" = none)
    const char* first;
    const char* second;
  };
  // The rows place empty texts before, between and after real ones, since a slip there would move
  // a composer to the wrong entry. "Twelve chars" is 12 characters, the text room of one pack, so
  // its closing zero cannot fit beside it.
  const Case cases[] = {
      {"track text without disc text", "", "Composer one", ""},
      {"second track after an empty first", "Disc composer", "", "Second"},
      {"only the second track", "", "", "Second"},
      {"first fills a pack exactly", "", "Twelve chars", "Next"},
      {"long texts over several packs", "A disc composer of many words", "", "A second track composer"},
      {"all set", "D", "One", "Two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts a new project for each row, because the burn at the end of the previous one used up
    // its disc.
    StartProject();
    auto first = AddTrack(10, 10, 1);
    auto second = AddTrack(10, 10, 2);
    ASSERT_EQ(m_project->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, 2), BO_OK);
    for (ULONG b = 0; b < 2; ++b) {
      ASSERT_EQ(m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b), BO_OK);
      m_project->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE, b == 0 ? 0x09 : 0x08);
      SetText(m_project.Get(), ATTR_TITLE, b == 0 ? u"Disc" : u"Platte");
      ASSERT_EQ(m_project->SetLong(ATTR_CD_TEXT_GENRE_CODE, b == 0 ? 0x0005 : 0x000C), BO_OK);
      // Set for block 0 alone: block 1 has a genre code but no genre text, and must not take over
      // its neighbour's.
      if (b == 0) SetText(m_project.Get(), ATTR_GENRE_INFORMATION, u"Rock and more rock");
      SetText(m_project.Get(), ATTR_COMPOSER, plat::Utf8ToUtf16(c.disc).c_str());
      SetText(first.Get(), ATTR_COMPOSER, plat::Utf8ToUtf16(c.first).c_str());
      SetText(second.Get(), ATTR_COMPOSER, plat::Utf8ToUtf16(c.second).c_str());
    }
    ASSERT_EQ(Burn(), BO_OK);
    auto cdt = ReadAll(m_folder + "/disc.cdt");
    cdtext_t* text = cdtext_init();
    ASSERT_EQ(cdtext_data_init(text, cdt.data(), cdt.size()), 0);
    for (int b = 0; b < 2; ++b) {
      SCOPED_TRACE(b);
      ASSERT_TRUE(cdtext_set_language_index(text, b));
      EXPECT_EQ(static_cast<int>(cdtext_get_genre(text)), b == 0 ? 0x0005 : 0x000C);
      const char* genre = cdtext_get_const(text, CDTEXT_FIELD_GENRE, 0);
      EXPECT_EQ(std::string(genre ? genre : "<none>"), b == 0 ? "Rock and more rock" : "<none>");
      // Ordered so that t is also libcdio's entry number: 0 for the disc, 1 and 2 for the tracks.
      const char* expected[3] = {c.disc, c.first, c.second};
      for (int t = 0; t < 3; ++t) {
        const char* composer = cdtext_get_const(text, CDTEXT_FIELD_COMPOSER, t);
        EXPECT_EQ(std::string(composer ? composer : ""), expected[t]) << "entry " << t;
      }
      const char* title = cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0);
      EXPECT_EQ(std::string(title ? title : ""), b == 0 ? "Disc" : "Platte");
    }
    cdtext_destroy(text);
    // The platform's reading of the medium gives the same.
    auto medium = plat::ReadMedium(kLetter);
    ASSERT_TRUE(medium);
    ASSERT_EQ(medium->cdText.size(), 2u) << medium->readError;
    for (int b = 0; b < 2; ++b) {
      const plat::CdTextBlock& block = medium->cdText[b];
      EXPECT_EQ(block.genreCode, b == 0 ? 0x0005u : 0x000Cu);
      EXPECT_EQ(block.disc[static_cast<size_t>(plat::CdTextField::Genre)], b == 0 ? u"Rock and more rock" : u"");
      EXPECT_EQ(plat::Utf16ToUtf8(block.disc[static_cast<size_t>(plat::CdTextField::Composer)]), c.disc);
      // Starts out empty, so a track missing from block.tracks compares as a track without a
      // composer.
      std::string composers[2];
      for (const auto& [number, fields] : block.tracks) {
        // Guards the index below: number - 1 is valid for this array only when number is 1 or 2.
        ASSERT_TRUE(number == 1 || number == 2);
        composers[number - 1] = plat::Utf16ToUtf8(fields[static_cast<size_t>(plat::CdTextField::Composer)]);
      }
      EXPECT_EQ(composers[0], c.first);
      EXPECT_EQ(composers[1], c.second);
    }
    int code = -1;
    std::string toc = RunTool("cdrdao show-toc " + m_folder + "/disc.toc", &code);
    EXPECT_EQ(code, 0) << toc;
  }
}

TEST_F(AudioWriteTest, GenreCodeBeyondSixteenBitsIsRefused) {
  AddTrack(10, 10, 1);
  m_project->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, 1);
  // 0x10000 is the first value that needs a seventeenth bit. The setter accepts it, and the
  // refusal comes only when the recording is prepared.
  ASSERT_EQ(m_project->SetLong(ATTR_CD_TEXT_GENRE_CODE, 0x10000), BO_OK);
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(m_project->PrepareForRecording(progress.Put()), BO_E_INVALIDARG);
}

}  // namespace

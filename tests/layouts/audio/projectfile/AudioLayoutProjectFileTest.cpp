// The audio layout's project file over real audio files: a layout with tracks (file sources,
// gap, fades, levelling factor, merged sources) and CD-Text in two languages saved through the
// layout's own save and loaded into a fresh layout gives the same tracks, effects and texts; a
// layout with a data part keeps its tree; broken and cut files and a load into a layout with
// tracks change nothing; a text with a line break is refused with the old file kept.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sstream>

#include "runtime/ResultCodes.h"
#include "audio/AudioStreams.h"
#include "audio/TestModules.h"
#include "audiolayout/AudioLayout.h"
#include "framework/CdText.h"
#include "platform/Paths.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "support/AudioFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ProjectFileBuilder.h"
#include "support/TreeWalk.h"

namespace {

template <class I, class Src>
InterfacePtr<I> As(Src* object) {
  InterfacePtr<I> out;
  if (object) out.QueryFrom(object);
  return out;
}

HRESULT EnglishFirst(ULONG* language) {
  *language = kLanguageEnglish;
  return BO_OK;
}

// The record as text: type, entries and children, depth first.
void Dump(const KflContainer& record, std::ostringstream& out, int depth = 0) {
  out << std::string(depth * 2, ' ') << std::hex << record.RecordType() << std::dec << "\n";
  for (const auto& [key, text] : record.Entries()) {
    out << std::string(depth * 2 + 1, ' ') << std::hex << key << std::dec << "=" << plat::Utf16ToUtf8(text) << "\n";
  }
  for (const auto& child : record.Children()) Dump(child, out, depth + 1);
}

struct Layout {
  explicit Layout(ULONG kind = 2) {
    HRESULT (*make)(REFIID, void**) = kind == 2 ? &CreateAudioLayout2 : kind == 3 ? &CreateAudioLayout3 : &CreateAudioLayout4;
    EXPECT_EQ(make(IAudioLayout::kIid, main.PutVoid()), BO_OK);
    list = As<IAudioTrackList>(main.Get());
  }
  InterfacePtr<IAudioTrack> Add(const std::u16string& path) {
    InterfacePtr<IAudioTrack> track;
    EXPECT_EQ(main->CreateTrack(track.Put(), path.c_str()), BO_OK);
    EXPECT_EQ(list->Insert(kListEnd, track.Get()), BO_OK);
    return track;
  }
  ULONG Count() {
    ULONG count = 0;
    list->GetCount(&count);
    return count;
  }
  // What the layout saves of itself, as text.
  std::string Record() {
    KflContainer record;
    EXPECT_EQ(As<IPersistItem>(main.Get())->Save(&record), BO_OK);
    std::ostringstream out;
    Dump(record, out);
    return out.str();
  }
  // The layout's load or save, waited for: its result and its first error entry's text.
  HRESULT Run(bool load, const std::u16string& path, std::string* error = nullptr) {
    InterfacePtr<IProgress> progress;
    HRESULT hr = load ? main->LoadProject(path.c_str(), progress.Put()) : main->SaveProject(path.c_str(), progress.Put());
    if (hr != BO_OK) return hr;
    hr = progress->GetStatus(INFINITE);
    InterfacePtr<IAttributeContainer> entry;
    if (error && progress->GetErrorEntry(0, entry.Put()) == BO_OK && entry)
      *error = plat::Utf16ToUtf8(ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u""));
    return hr;
  }
  InterfacePtr<IFileSystemObject> FileSystem() {
    InterfacePtr<IBoUnknown> inner;
    main->GetEngineObject(inner.Put());
    auto project = As<IProjectEngine>(inner.Get());
    return project ? FileSystemOf(project.Get()) : InterfacePtr<IFileSystemObject>();
  }
  InterfacePtr<IAudioLayout> main;
  InterfacePtr<IAudioTrackList> list;
};


class AudioLayoutProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(audiotest::TestModulesEnvironment::codecRegistered) << "the codec module is not registered";
    SetCdTextDefaultLanguageSource(&EnglishFirst);
    folder = fixtures::AudioTestFolder(std::string("projectfile-") +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { SetCdTextDefaultLanguageSource(nullptr); }
  std::u16string File(const std::string& name, uint64_t frames) {
    const std::string host = folder + "/" + name;
    EXPECT_TRUE(fixtures::WriteAudioFile(host, fixtures::AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames)));
    return plat::ToWindowsPath(host);
  }
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(folder + "/" + name); }
  std::string Host(const std::string& name) { return folder + "/" + name; }

  // Two tracks: a file with a leading and trailing gap, a fade and a levelling factor, titled
  // in English and German; then two files merged into one track. The disc titled too.
  void Fill(Layout& layout) {
    // English and German blocks on the disc; only English with texts.
    const ULONG languages[] = {kLanguageEnglish, 7};
    ASSERT_EQ(layout.main->SetLongArray(AttrCdTextLanguages, languages, 2), BO_OK);
    auto first = layout.Add(File("one.wav", 588 * 150));
    InterfacePtr<IAudioEffect> effect;
    ASSERT_EQ(first->AddEffect(kEffectGap, effect.Put()), BO_OK);
    As<IGapEffect>(effect.Get())->SetLeadingGap(30);
    As<IGapEffect>(effect.Get())->SetTrailingGap(75);
    ASSERT_EQ(first->AddEffect(kEffectFade, effect.Put()), BO_OK);
    As<IFadeInFadeOut>(effect.Get())->SetFadeInLength(20);
    As<IFadeInFadeOut>(effect.Get())->SetFadeOutLength(10);
    As<IFadeInFadeOut>(effect.Get())->SetExponent(1.5);
    ASSERT_EQ(first->AddEffect(kEffectNormalization, effect.Put()), BO_OK);
    As<INormalization>(effect.Get())->SetFactor(0.8);
    auto text = As<ICdTextContainer>(first.Get());
    As<IAttributeContainer>(first.Get())->SetString(ATTR_TITLE, u"First, \"quoted\" <one>");
    InterfacePtr<IAttributeContainer> german;
    ASSERT_EQ(text->AddLanguageBlock(7, german.Put()), BO_OK);
    german->SetString(ATTR_TITLE, u"Erstes Stück");
    auto second = layout.Add(File("two.wav", 588 * 80));
    InterfacePtr<IAudioSource> appended;
    ASSERT_EQ(second->AddSourceFromFile(File("three.wav", 588 * 40).c_str(), appended.Put()), BO_OK);
    ASSERT_EQ(As<IAudioStreamList>(second.Get())->Insert(kListEnd, appended.Get()), BO_OK);
    ASSERT_EQ(second->AddEffect(kEffectMerge, nullptr), BO_OK);
    layout.main->SetString(ATTR_TITLE, u"Album");
    layout.main->SetString(ATTR_ARTIST_PERFORMER, u"Band");
  }

  std::string folder;
};

TEST_F(AudioLayoutProjectFileTest, SavedLayoutLoadsIntoAFreshOne) {
  for (ULONG kind : {2u, 3u, 4u}) {
    Layout saved(kind);
    Fill(saved);
    std::string error;
    ASSERT_EQ(saved.Run(false, Path("songs.kfp"), &error), BO_OK) << kind << ": " << error;
    Layout loaded(kind);
    ASSERT_EQ(loaded.Run(true, Path("songs.kfp"), &error), BO_OK) << kind << ": " << error;
    EXPECT_EQ(loaded.Count(), 2u) << kind;
    EXPECT_EQ(loaded.Record(), saved.Record()) << kind;
    ULONG before = 0, after = 0;
    saved.main->GetTotalLength(&before);
    loaded.main->GetTotalLength(&after);
    EXPECT_EQ(after, before) << kind;
    EXPECT_EQ(before, 150u + 30 + 75 + 80 + 40) << kind;
    EXPECT_EQ(ReadString(loaded.main.Get(), ATTR_TITLE).value_or(u""), u"Album") << kind;
    EXPECT_TRUE(loaded.main->GetBool(ATTR_DISABLE_TRACK_AT_ONCE_RECORDING_OPTION)) << kind << ": the gap's switch";
    // The German block has no disc texts, so the record holds none of it; the layout has it
    // again all the same, for the German track titles.
    InterfacePtr<IAttributeContainer> german;
    EXPECT_EQ(As<ICdTextContainer>(loaded.main.Get())->GetLanguageBlock(7, german.Put()), BO_OK) << kind;
  }
}

TEST_F(AudioLayoutProjectFileTest, DataPartOfAMixedLayoutIsKept) {
  Layout saved(3);
  Fill(saved);
  InterfacePtr<IFileSystemObject> fs = saved.FileSystem();
  ASSERT_TRUE(fs);
  fs->SetString(ATTR_VOLUME_LABEL, u"EXTRA");
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(fs->GetRootFolder(root.Put()), BO_OK);
  auto docs = tmtest::AddFolder(root.Get(), u"Docs", u"DOCS");
  ASSERT_EQ(tmtest::AddOffline(docs.Get(), u"liner notes.txt", 4321, nullptr, u"", u"Z:\\src\\liner notes.txt"), BO_OK);
  ASSERT_EQ(saved.Run(false, Path("mixed.kfp")), BO_OK);
  Layout loaded(3);
  ASSERT_EQ(loaded.Run(true, Path("mixed.kfp")), BO_OK);
  InterfacePtr<IFolderNode> loadedRoot;
  ASSERT_EQ(loaded.FileSystem()->GetRootFolder(loadedRoot.Put()), BO_OK);
  EXPECT_EQ(tmtest::TreeLines(loadedRoot.Get()), (std::vector<std::string>{"Docs/", "Docs/liner notes.txt 4321"}));
  EXPECT_EQ(ReadString(loaded.FileSystem().Get(), ATTR_VOLUME_LABEL).value_or(u""), u"EXTRA");
  EXPECT_EQ(loaded.Record(), saved.Record());
}

TEST_F(AudioLayoutProjectFileTest, BrokenFilesAndFullLayoutsChangeNothing) {
  Layout saved;
  Fill(saved);
  ASSERT_EQ(saved.Run(false, Path("whole.kfp")), BO_OK);
  const std::vector<uint8_t> whole = tmtest::ReadBytes(Host("whole.kfp"));
  ASSERT_TRUE(tmtest::WriteBytes(Host("cut.kfp"), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 3)));
  std::vector<uint8_t> renamed = whole;  // one record closed under another number
  std::u16string text;
  for (size_t i = 2; i + 1 < whole.size(); i += 2) text.push_back(static_cast<char16_t>(whole[i] | (whole[i + 1] << 8)));
  const size_t closing = text.find(u":/0x2000002");
  ASSERT_NE(closing, std::u16string::npos);
  renamed[2 + 2 * (closing + 10)] = '3';
  ASSERT_TRUE(tmtest::WriteBytes(Host("renamed.kfp"), renamed));
  ASSERT_TRUE(tmtest::WriteBytes(Host("noise.kfp"), {0xFF, 0xFE, 'x', 0, '=', 0}));
  struct Case {
    const char* file;
    HRESULT expected;
  } cases[] = {{"cut.kfp", BO_E_BUSY}, {"renamed.kfp", BO_E_BUSY}, {"noise.kfp", BO_E_BUSY}, {"missing.kfp", BO_E_WRITEFAILED}};
  for (const Case& c : cases) {
    Layout target;
    EXPECT_EQ(target.Run(true, Path(c.file)), c.expected) << c.file;
    EXPECT_EQ(target.Count(), 0u) << c.file;
    EXPECT_EQ(ReadString(target.main.Get(), ATTR_TITLE).value_or(u""), u"") << c.file;
  }
  // A layout with tracks loads nothing more.
  Layout full;
  full.Add(File("own.wav", 588 * 10));
  EXPECT_EQ(full.Run(true, Path("whole.kfp")), BO_E_BUSY);
  EXPECT_EQ(full.Count(), 1u);
}

TEST_F(AudioLayoutProjectFileTest, TextsWithLineBreaksAreRefusedAndTheOldFileKept) {
  Layout saved;
  Fill(saved);
  ASSERT_EQ(saved.Run(false, Path("kept.kfp")), BO_OK);
  const std::vector<uint8_t> before = tmtest::ReadBytes(Host("kept.kfp"));
  for (const char16_t* title : {u"Two\r\n[ProjectSettings]", u"Line\nfeed", u"a=b"}) {
    saved.main->SetString(ATTR_TITLE, title);
    std::string error;
    EXPECT_EQ(saved.Run(false, Path("kept.kfp"), &error), BO_E_WRITEFAILED) << plat::Utf16ToUtf8(title);
    EXPECT_NE(error.find("kept.kfp"), std::string::npos) << error;
    EXPECT_NE(error.find("0x2500008"), std::string::npos) << error;
    EXPECT_EQ(tmtest::ReadBytes(Host("kept.kfp")), before);
  }
}

}  // namespace

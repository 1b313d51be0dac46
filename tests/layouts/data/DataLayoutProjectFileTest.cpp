// The data layout's project-file steps: a layout saved through its save slot and loaded into a
// fresh layout through its load slot gives the same tree and settings; a load into a layout
// that holds a tree, a missing file and a project the writer refuses fail on the progress
// object, and a refused save leaves the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "datalayout/DataLayout.h"
#include "datalayout/DataLayoutProjectSource.h"
#include "datalayout/ProjectFile.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/OfflineFiles.h"
#include "support/ProgressErrors.h"
#include "support/ProjectFileBuilder.h"
#include "support/ScratchFolder.h"
#include "support/TreeWalk.h"

namespace {

struct Layout {
  Layout() {
    EXPECT_EQ(CreateDataLayout(IDataLayout::kIid, reinterpret_cast<void**>(main.Put())), BO_OK);
    object = static_cast<CDataLayout*>(main.Get());
    InterfacePtr<IBoUnknown> engineObject;
    EXPECT_EQ(main->GetEngineObject(engineObject.Put()), BO_OK);
    EXPECT_EQ(fileSystem.QueryFrom(engineObject), BO_OK);
    EXPECT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
  }
  InterfacePtr<IDataLayout> main;
  CDataLayout* object = nullptr;  // not owned: main holds it
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
};

// Posts a load or save and waits for its result.
template <class Post>
HRESULT RunPosted(Post post, std::vector<ULONG>* errors = nullptr, std::u16string* firstText = nullptr) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = post(progress.Put());
  if (hr != BO_OK) return hr;
  if (!progress) return BO_E_NOTFOUND;
  hr = progress->GetStatus(INFINITE);
  if (errors) *errors = tmtest::ProgressErrors(progress.Get());
  if (firstText && progress->GetLong(ATTR_ERROR_COUNT) > 0) {
    InterfacePtr<IAttributeContainer> entry;
    if (progress->GetErrorEntry(0, entry.Put()) == BO_OK && entry)
      *firstText = ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u"");
  }
  return hr;
}

std::map<std::string, ULONGLONG> Tree(IFolderNode* root) {
  std::map<std::string, ULONGLONG> nodes;
  tmtest::ForEachNode(root, "", [&](const std::string& path, ILayoutNode* node, IFolderNode* folder) {
    nodes[path] = folder ? 0 : node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  });
  return nodes;
}

class DataLayoutProjectFileTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(m_folder / name); }

  // A small tree with a label and a filter.
  void Fill(Layout& layout) {
    ASSERT_EQ(tmtest::AddOffline(layout.root.Get(), u"top.txt", 10), BO_OK);
    InterfacePtr<IFolderNode> docs;
    ASSERT_EQ(layout.root->AddSingleFolder(u"docs", u"DOCS", docs.Put()), BO_OK);
    ASSERT_EQ(tmtest::AddOffline(docs.Get(), u"Ünïcode name.txt", 5000000000ull), BO_OK);
    InterfacePtr<IFolderNode> deep;
    ASSERT_EQ(docs->AddSingleFolder(u"deep", u"DEEP", deep.Put()), BO_OK);
    ASSERT_EQ(tmtest::AddOffline(deep.Get(), u"a.bin", 2048), BO_OK);
    layout.fileSystem->SetString(ATTR_VOLUME_LABEL, u"PHOTOS");
    ASSERT_EQ(layout.main->SetLong(AttrFileFilterMode, 1), BO_OK);
    ASSERT_EQ(layout.main->SetString(AttrFileFilterText, u"*.tmp;exclude-hidden"), BO_OK);
  }

  tmtest::ScratchFolder m_folder{"datalayout-projectfile"};
};

TEST_F(DataLayoutProjectFileTest, SavedLayoutLoadsIntoAFreshOne) {
  Layout saved;
  Fill(saved);
  const std::u16string file = Path("project.inf");
  ASSERT_EQ(RunPosted([&](IProgress** p) { return saved.main->SaveProject(file.c_str(), p); }), BO_OK);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadNonLayoutSections(file));
  ASSERT_NE(reader.ProjectSettings(), nullptr);
  EXPECT_EQ(reader.ProjectSettings()->cVolumeLabel, u"PHOTOS");
  EXPECT_EQ(reader.ProjectSettings()->nFilterType, 1u);
  EXPECT_EQ(reader.ProjectSettings()->cFilterString, u"*.tmp;exclude-hidden");

  Layout loaded;
  ASSERT_EQ(RunPosted([&](IProgress** p) { return loaded.main->LoadProject(file.c_str(), p); }), BO_OK);
  EXPECT_EQ(Tree(loaded.root.Get()), Tree(saved.root.Get()));
  EXPECT_EQ(Tree(loaded.root.Get()).at("docs/Ünïcode name.txt"), 5000000000ull);
  EXPECT_EQ(ReadString(loaded.fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u""), u"PHOTOS");
  EXPECT_EQ(loaded.main->GetLong(AttrFileFilterMode), 1u);
  EXPECT_EQ(ReadString(loaded.main.Get(), AttrFileFilterText).value_or(u""), u"*.tmp;exclude-hidden");
  // The filter is the layout's again: on the tree and with its attribute flags.
  EXPECT_TRUE(loaded.fileSystem->GetBool(ATTR_FILE_FILTERING_ENABLED));
  EXPECT_EQ(loaded.fileSystem->GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES), ULONG(plat::FILE_ATTRIBUTE_HIDDEN));
  // The load switched the tree's checks back on as they were.
  EXPECT_TRUE(loaded.fileSystem->GetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT));

  // A layout that holds a tree takes no load; its tree stays.
  std::vector<ULONG> errors;
  EXPECT_EQ(RunPosted([&](IProgress** p) { return loaded.main->LoadProject(file.c_str(), p); }, &errors), BO_E_BUSY);
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(Tree(loaded.root.Get()), Tree(saved.root.Get()));
}

TEST_F(DataLayoutProjectFileTest, FailuresReachTheProgress) {
  Layout layout;
  std::vector<ULONG> errors;
  const std::u16string missing = Path("missing.inf");
  EXPECT_EQ(RunPosted([&](IProgress** p) { return layout.main->LoadProject(missing.c_str(), p); }, &errors),
            BO_E_WRITEFAILED);
  EXPECT_EQ(errors, std::vector<ULONG>{BO_E_WRITEFAILED});
  EXPECT_TRUE(Tree(layout.root.Get()).empty());

  // A broken text file is no legacy project: refused, nothing added.
  const std::u16string broken = Path("broken.inf");
  ASSERT_TRUE(tmtest::ProjectFileBuilder().Head().Lines({u"[DiscLayout]", u":LAYOUT"}).WriteTo(m_folder / "broken.inf"));
  EXPECT_NE(RunPosted([&](IProgress** p) { return layout.main->LoadProject(broken.c_str(), p); }), BO_OK);
  EXPECT_TRUE(Tree(layout.root.Get()).empty());

  // A label the format cannot keep (a line break) is refused by name; the old file stays.
  Fill(layout);
  const std::u16string file = Path("kept.inf");
  ASSERT_EQ(plat::WriteWholeFileW(file, "old bytes", 9), 0u);
  layout.fileSystem->SetString(ATTR_VOLUME_LABEL, u"two\r\nlines");
  std::u16string text;
  EXPECT_EQ(RunPosted([&](IProgress** p) { return layout.main->SaveProject(file.c_str(), p); }, &errors, &text),
            BO_E_WRITEFAILED);
  EXPECT_NE(text.find(u"kept.inf"), std::u16string::npos) << plat::Utf16ToUtf8(text);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFileW(file, &bytes), 0u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old bytes");
}

TEST_F(DataLayoutProjectFileTest, SourceAnswersForTheLayout) {
  Layout layout;
  Fill(layout);
  CDataLayoutProjectSource source(*layout.object);
  EXPECT_EQ(source.LayoutAttributes()->GetLong(AttrFileFilterMode), 1u);
  InterfacePtr<IFileSystemObject> fileSystem;
  ASSERT_EQ(source.GetFileSystem(fileSystem.Put()), BO_OK);
  EXPECT_EQ(fileSystem.Get(), layout.fileSystem.Get());
  InterfacePtr<IKflContainer> record;
  EXPECT_EQ(source.GetSettingsRecord(record.Put()), BO_OK);
  EXPECT_TRUE(record);
  EXPECT_EQ(source.Backup(), nullptr);
  EXPECT_EQ(source.LayoutText(), nullptr);
  ASSERT_NE(source.SpanRecords(), nullptr);
  EXPECT_TRUE(source.SpanRecords()->empty());
  EXPECT_EQ(source.DiscProjectCount(), 0u);
  EXPECT_EQ(source.DiscVolumeLabel(1), std::nullopt);
  InterfacePtr<IProjectEngine> engine;
  ASSERT_EQ(layout.object->GetEngineProject(engine.Put()), BO_OK);
  layout.object->AddDiscProject(engine.Get());
  EXPECT_EQ(source.DiscVolumeLabel(1), std::optional<std::u16string>(u"PHOTOS"));
  EXPECT_EQ(source.DiscVolumeLabel(2), std::nullopt);
}

// The filter mode a saved file carries means the same to the layout's tree filter and to the
// layout builder's disk scan, before and after a load: keep (1) keeps only the listed
// extensions, drop (2) leaves them out, as a converted backup's "FilterType=2" with ".$cr"
// relies on.
TEST_F(DataLayoutProjectFileTest, FilterModeMeansTheSameToTheTreeAndTheScan) {
  const std::string source = m_folder / "src";
  std::filesystem::create_directories(source);
  const std::vector<std::string> names = {"a.txt", "b.tmp", "c.$CR"};
  for (const std::string& name : names) std::ofstream(source + "/" + name) << name;
  struct Case {
    const char* name;
    ULONG mode;
    const char16_t* filter;
    std::set<std::string> kept;
  } cases[] = {
      {"keep", kFilterModeKeep, u".tmp", {"b.tmp"}},
      {"drop", kFilterModeDrop, u".tmp", {"a.txt", "c.$CR"}},
      {"a converted backup's", kFilterModeDrop, u".$cr;exclude-system", {"a.txt", "b.tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout saved;
    ASSERT_EQ(saved.main->SetLong(AttrFileFilterMode, c.mode), BO_OK);
    ASSERT_EQ(saved.main->SetString(AttrFileFilterText, c.filter), BO_OK);
    const std::u16string file = Path("filtered.inf");
    ASSERT_EQ(RunPosted([&](IProgress** p) { return saved.main->SaveProject(file.c_str(), p); }), BO_OK);
    CInfReader reader;
    ASSERT_TRUE(reader.ReadNonLayoutSections(file));
    EXPECT_EQ(reader.ProjectSettings()->nFilterType, c.mode);
    Layout loaded;
    ASSERT_EQ(RunPosted([&](IProgress** p) { return loaded.main->LoadProject(file.c_str(), p); }), BO_OK);
    for (Layout* layout : {&saved, &loaded}) {
      // The tree's own filter.
      std::set<std::string> passing;
      for (const std::string& name : names) {
        if (layout->fileSystem->PassesFilter(plat::Utf8ToUtf16(name).c_str())) passing.insert(name);
      }
      EXPECT_EQ(passing, c.kept) << (layout == &saved ? "saved" : "loaded");
      // The disk scan with the layout's filter, into a tree without one.
      InterfacePtr<IProjectEngine> plain;
      ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, plain.Put()), BO_OK);
      InterfacePtr<IFolderNode> root;
      ASSERT_EQ(GetRootFolder(plain.Get(), root.Put()), BO_OK);
      FirstLevelDirEntry entry;
      entry.cDiskPath = plat::ToWindowsPath(source);
      CProjectFile builder;
      ASSERT_EQ(builder.AddSourceFolders({entry}, root.Get(), layout->main.Get()), BO_OK);
      std::set<std::string> scanned;
      tmtest::ForEachNode(root.Get(), "", [&](const std::string& path, ILayoutNode*, IFolderNode* folder) {
        if (!folder) scanned.insert(path.substr(path.rfind('/') + 1));
      });
      EXPECT_EQ(scanned, c.kept) << (layout == &saved ? "saved" : "loaded");
    }
  }
}

}  // namespace

// The layout builder's disk scan: first-level folders, filters, excluded folders, a drive root,
// link loops, FIFOs, unusable host names and empty folders; a wide tree listed ahead of the
// walk gives the tree, the order and the values a walk listing one folder at a time gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>

#include "datalayout/ProjectFile.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "support/DriveFixtures.h"
#include "support/ScratchFolder.h"
#include "support/TreeWalk.h"

namespace {

namespace fs = std::filesystem;

// Every node under folder as "path" (folders end with "/").
void Collect(IFolderNode* folder, const std::string& prefix, std::set<std::string>* out) {
  tmtest::ForEachNode(folder, prefix, [&](const std::string& path, ILayoutNode*, IFolderNode*) { out->insert(path); });
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_project.Put()), BO_OK);
    ASSERT_EQ(GetRootFolder(m_project.Get(), m_root.Put()), BO_OK);
    fs::create_directories(Host("src/docs/old"));
    fs::create_directories(Host("src/empty/emptier"));
    fs::create_directories(Host("src/skip"));
    for (const char* file : {"src/a.txt", "src/b.DOC", "src/noext", "src/docs/c.txt", "src/docs/old/d.doc",
                             "src/skip/e.txt", "src/.hidden.txt"}) {
      std::ofstream(Host(file)) << file;
    }
  }

  std::string Host(const std::string& relative) { return m_scratch / relative; }

  std::set<std::string> Scan(ULONG filterType, const std::u16string& filter,
                             std::vector<std::u16string> exclusions = {}) {
    m_project->SetLong(AttrFileFilterMode, filterType);
    m_project->SetString(AttrFileFilterText, filter.c_str());
    FirstLevelDirEntry entry;
    entry.cDiskPath = plat::ToWindowsPath(Host("src"));
    entry.exclusions = std::move(exclusions);
    CProjectFile builder;
    EXPECT_EQ(builder.AddSourceFolders({entry}, m_root.Get(), m_project.Get()), BO_OK);
    std::set<std::string> nodes;
    Collect(m_root.Get(), "", &nodes);
    return nodes;
  }

  tmtest::ScratchFolder m_scratch{"layout-builder"};
  InterfacePtr<IProjectEngine> m_project;
  InterfacePtr<IFolderNode> m_root;
};

TEST_F(ProjectFileTest, FirstLevelFolderCarriesItsSourceAndNumber) {
  auto nodes = Scan(0, u"");
  EXPECT_TRUE(nodes.count("D_000/src/a.txt"));
  EXPECT_TRUE(nodes.count("D_000/src/docs/old/d.doc"));
  // The folders the scan leaves empty go; the source folder itself stays.
  EXPECT_FALSE(nodes.count("D_000/src/empty/"));
  InterfacePtr<ILayoutNode> numbered;
  ASSERT_EQ(m_root->GetChild(0, numbered.Put()), BO_OK);
  EXPECT_EQ(ReadString(numbered.Get(), AttrFirstLevelSourcePath).value_or(u""), plat::ToWindowsPath(Host("src")));
  EXPECT_EQ(numbered->GetLong(AttrFirstLevelNumber), 1u);
}

TEST_F(ProjectFileTest, Filters) {
  struct Case {
    const char* name;
    ULONG type;
    const char16_t* filter;
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {"keep listed", kScanFilterKeepListed, u".txt", {"D_000/src/a.txt", "D_000/src/docs/c.txt"}, {"D_000/src/b.DOC", "D_000/src/noext"}},
      {"drop listed, case ignored", kScanFilterDropListed, u".doc", {"D_000/src/a.txt", "D_000/src/noext"},
       {"D_000/src/b.DOC", "D_000/src/docs/old/"}},
      {"exclude hidden", 0, u"exclude-hidden", {"D_000/src/a.txt"}, {"D_000/src/.hidden.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m_root->RemoveAllChildren();
    auto nodes = Scan(c.type, c.filter);
    for (const auto& name : c.in) EXPECT_TRUE(nodes.count(name)) << name;
    for (const auto& name : c.out) EXPECT_FALSE(nodes.count(name)) << name;
  }
}

TEST_F(ProjectFileTest, ExcludedFolderIsLeftOut) {
  auto nodes = Scan(0, u"", {plat::ToWindowsPath(Host("src/skip"))});
  EXPECT_FALSE(nodes.count("D_000/src/skip/"));
  EXPECT_TRUE(nodes.count("D_000/src/docs/c.txt"));
}

TEST_F(ProjectFileTest, LinkLoopsFifosAndUnusableNamesAreLeftOut) {
  fs::create_directory_symlink(Host("src"), Host("src/docs/loop"));
  ASSERT_EQ(mkfifo(Host("src/pipe").c_str(), 0600), 0);
  std::ofstream(Host("src/back\\slash.txt")) << "x";
  std::ofstream(Host("src/bad\xff.txt")) << "x";
  auto nodes = Scan(0, u"");
  EXPECT_TRUE(nodes.count("D_000/src/a.txt"));
  for (const auto& node : nodes) {
    EXPECT_EQ(node.find("loop"), std::string::npos) << node;
    EXPECT_EQ(node.find("pipe"), std::string::npos) << node;
    EXPECT_EQ(node.find("slash"), std::string::npos) << node;
    EXPECT_EQ(node.find("bad"), std::string::npos) << node;
  }
}

TEST_F(ProjectFileTest, DriveRootContentsGoUnderTheNumberedFolder) {
  tmtest::ScopedHostDrive drive(u'Q', Host("src"));
  FirstLevelDirEntry entry;
  entry.cDiskPath = u"Q:\\";
  // An exclusion under a drive root names "Q:\skip", without a doubled separator.
  entry.exclusions = {u"Q:\\skip"};
  CProjectFile builder;
  ASSERT_EQ(builder.AddSourceFolders({entry}, m_root.Get(), m_project.Get()), BO_OK);
  std::set<std::string> nodes;
  Collect(m_root.Get(), "", &nodes);
  EXPECT_TRUE(nodes.count("D_000/a.txt"));
  EXPECT_TRUE(nodes.count("D_000/docs/c.txt"));
  EXPECT_FALSE(nodes.count("D_000/skip/"));
}

// What a scan that lists each folder when it enters it makes of host folder windows, in the
// walk's order (as tmtest::ForEachNode gives it): "path" and, for a file, its size, time
// and attributes. Returns whether the folder holds anything the scan keeps.
bool ExpectedScan(const std::u16string& windows, const std::string& prefix, const std::u16string& excluded,
                  std::vector<std::string>* out) {
  auto entries = plat::ListFolder(windows);
  if (!entries) return false;
  const size_t before = out->size();
  for (const auto& entry : *entries) {
    if ((entry.isLink && entry.isFolder) || entry.isSpecial) continue;
    const std::u16string full = windows + u"\\" + entry.name;
    const std::string name = plat::Utf16ToUtf8(entry.name);
    if (entry.isFolder) {
      if (full == excluded) continue;
      const size_t at = out->size();
      out->push_back(prefix + name + "/");
      if (!ExpectedScan(full, prefix + name + "/", excluded, out)) out->erase(out->begin() + at);
      continue;
    }
    out->push_back(prefix + name + " " + std::to_string(entry.size) + " " + std::to_string(entry.writeTime) + " " +
                   std::to_string(entry.attributes & ~plat::FILE_ATTRIBUTE_DIRECTORY));
  }
  return out->size() > before;
}

TEST_F(ProjectFileTest, WideTreeListedAheadKeepsEachFolderInItsListingOrder) {
  // Folders of different widths and depths, names made in no sorted order, a read-only and
  // a dotted file deep down, an excluded folder, a link to a folder, a FIFO and a folder
  // left empty among them.
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "src/wide/w" + std::to_string((d * 17) % 40);
    fs::create_directories(Host(folder));
    for (int f = 0; f < 1 + d % 7; ++f) {
      std::ofstream(Host(folder + "/n" + std::to_string((f * 5) % 7) + ".dat")) << std::string(d + f, 'z');
    }
    if (d % 9 == 0) fs::create_directories(Host(folder + "/deeper/deepest"));
    if (d % 9 == 0) std::ofstream(Host(folder + "/deeper/deepest/last.txt")) << d;
  }
  chmod(Host("src/wide/w0/deeper/deepest/last.txt").c_str(), 0444);
  std::ofstream(Host("src/wide/w33/deeper/.dotted")) << "dot";
  fs::create_directories(Host("src/wide/w3/nothing/here"));
  fs::create_directory_symlink(Host("src/wide/w1"), Host("src/wide/w2/to-w1"));
  ASSERT_EQ(mkfifo(Host("src/wide/w4/pipe").c_str(), 0600), 0);
  const std::u16string excluded = plat::ToWindowsPath(Host("src/wide/w5"));

  std::vector<std::string> expected{"D_000/", "D_000/src/"};
  ASSERT_TRUE(ExpectedScan(plat::ToWindowsPath(Host("src")), "D_000/src/", excluded, &expected));
  Scan(0, u"", {excluded});
  std::vector<std::string> scanned;
  tmtest::ForEachNode(m_root.Get(), "", [&](const std::string& path, ILayoutNode* node, IFolderNode* folder) {
    if (folder) {
      scanned.push_back(path);
      return;
    }
    scanned.push_back(path + " " + std::to_string(node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)) + " " +
                      std::to_string(node->GetLongLong(ATTR_FILETIME_64_BIT)) + " " +
                      std::to_string(node->GetLong(ATTR_ATTRIBUTES)));
  });
  EXPECT_EQ(scanned, expected);
  // The cases the tree was made for are in it, or left out.
  auto has = [&](const std::string& start) {
    return std::any_of(scanned.begin(), scanned.end(), [&](const std::string& s) { return s.starts_with(start); });
  };
  EXPECT_TRUE(has("D_000/src/wide/w0/deeper/deepest/last.txt 1 "));
  EXPECT_TRUE(has("D_000/src/wide/w33/deeper/.dotted 3 "));
  EXPECT_FALSE(has("D_000/src/wide/w5/"));
  EXPECT_FALSE(has("D_000/src/wide/w2/to-w1"));
  EXPECT_FALSE(has("D_000/src/wide/w4/pipe"));
  EXPECT_FALSE(has("D_000/src/wide/w3/nothing"));
}

TEST_F(ProjectFileTest, NullRootIsRefused) {
  CProjectFile builder;
  EXPECT_EQ(builder.AddSourceFolders({}, nullptr, nullptr), BO_E_INVALIDARG);
}

}  // namespace

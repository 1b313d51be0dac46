// The incremental build scans the disk beside the read of the chain's layout files: a chain
// that cannot be read fails the build with the project's tree left empty, whether the scan
// is done or not by then; a scan of many folders gives the same session, in the same order,
// build after build, and the change check agrees with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BackupLayoutFixtures.h"
#include "platform/Paths.h"
#include "support/ScratchFolder.h"
#include "support/TreeWalk.h"

namespace {

namespace fs = std::filesystem;
using tmtest::Backup;

void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class BackupIncrementalBuildTest : public ::testing::Test {
 protected:
  // 60 folders of 1 to 12 files each, in two levels, so the scan is still running when a
  // short chain has been read.
  void SetUp() override {
    for (int d = 0; d < 60; ++d) {
      for (int f = 0; f < 1 + d % 12; ++f) {
        WriteAll(Src() / ("g" + std::to_string(d % 6)) / ("d" + std::to_string(d)) / ("f" + std::to_string(f)),
                 std::string(f + 1, 'q'));
      }
    }
    Backup b;
    ASSERT_EQ(b.backup->Initialize(Work().c_str(), u"Wide", kBackupTypeIncremental), BO_OK);
    ASSERT_EQ(b.backup->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr), BO_OK);
    ASSERT_EQ(b.object->BuildSession(), BO_OK);
    b.object->AddHistoryEntry();
    ASSERT_EQ(b.object->SaveBackupFiles(0), BO_OK);
  }
  fs::path Src() { return fs::path(m_folder.Path()) / "src"; }
  fs::path WorkHost() { return fs::path(m_folder.Path()) / "work" / "Wide"; }
  std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
  std::u16string Work() { return Win(WorkHost()); }
  std::u16string Master() { return Work() + u"\\LAYOUT.kfl"; }

  // Every node of the project's tree in walk order.
  std::vector<std::string> Nodes(Backup& b) {
    std::vector<std::string> nodes;
    InterfacePtr<IFolderNode> root;
    EXPECT_EQ(b.fileSystem->GetRootFolder(root.Put()), BO_OK);
    if (root) tmtest::ForEachNode(root.Get(), "", [&](const std::string& p, ILayoutNode*, IFolderNode*) { nodes.push_back(p); });
    return nodes;
  }

  tmtest::ScratchFolder m_folder{"backup-incremental-build"};
};

}  // namespace

TEST_F(BackupIncrementalBuildTest, ChainThatCannotBeReadFailsTheBuildWhileTheScanRuns) {
  const fs::path layout = WorkHost() / "LAYOUT_1.inf";
  ASSERT_TRUE(fs::exists(layout));
  std::string whole;
  {
    std::ifstream in(layout, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* what;
    void (*damage)(const fs::path& layout, const std::string& whole);
  };
  const Case cases[] = {
      {"layout file gone", [](const fs::path& l, const std::string&) { fs::remove(l); }},
      {"layout file empty", [](const fs::path& l, const std::string&) { WriteAll(l, ""); }},
      {"layout file a folder",
       [](const fs::path& l, const std::string&) {
         fs::remove(l);
         fs::create_directories(l);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage(layout, whole);
    // Several builds: the chain fails at once, the scan beside it ends at different points.
    for (int round = 0; round < 4; ++round) {
      Backup b;
      ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
      EXPECT_NE(b.object->BuildSession(), BO_OK);
      EXPECT_TRUE(Nodes(b).empty());
      bool changed = false;
      b.object->CheckForChanges(nullptr, &changed);
      EXPECT_TRUE(changed);
    }
    fs::remove_all(layout);
    WriteAll(layout, whole);
  }
  // The layout file back as it was: the build works again.
  Backup b;
  ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
  EXPECT_EQ(b.object->BuildSession(), BO_E_NOTHINGTOBACKUP);
}

TEST_F(BackupIncrementalBuildTest, ManyFoldersGiveTheSameSessionBuildAfterBuild) {
  // One file changed in every fifth folder, a new folder with files, a folder gone.
  for (int d = 0; d < 60; d += 5) {
    WriteAll(Src() / ("g" + std::to_string(d % 6)) / ("d" + std::to_string(d)) / "f0", "changed, longer");
  }
  WriteAll(Src() / "g2/new/x", "x");
  WriteAll(Src() / "g2/new/y", "y");
  fs::remove_all(Src() / "g1/d7");
  std::vector<std::string> first;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Backup b;
    ASSERT_EQ(tmtest::Load(b, Master()), BO_OK);
    ASSERT_EQ(b.object->BuildSession(), BO_OK);
    const std::vector<std::string> nodes = Nodes(b);
    if (round == 0) {
      first = nodes;
      size_t files = 0;
      for (const auto& node : nodes) files += node.back() != '/';
      EXPECT_EQ(files, 12u + 2u);
      EXPECT_NE(std::find(nodes.begin(), nodes.end(), "$BAK002$/D_000/src/g2/new/y"), nodes.end());
    }
    EXPECT_EQ(nodes, first);
    bool changed = false;
    EXPECT_EQ(b.object->CheckForChanges(nullptr, &changed), BO_OK);
    EXPECT_TRUE(changed);
  }
}

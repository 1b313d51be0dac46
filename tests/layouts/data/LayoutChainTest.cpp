// The tree of a backup's earlier sessions rebuilt from its stored layout files: the last full
// session, then each later incremental one (a file of an existing name replaced, first-level
// folders matched by their source path whatever their D_ number, new ones numbered after
// those there), the base session found from the master's history, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datalayout/ProjectFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/ProjectFileBuilder.h"
#include "support/ScratchFolder.h"
#include "support/TreeWalk.h"

namespace {

using tmtest::ProjectFileBuilder;

struct NodeInfo {
  bool folder = false;
  ULONGLONG size = 0;
  ULONG attributes = 0;
  std::u16string sourcePath;  // first-level source path of a folder
  ULONG number = 0;           // first-level number of a folder
  std::u16string longPath;    // "Long Path Name" of a file (its source)
};

// Every node under folder by its path ("S1/D_000/a.txt"; folders end with "/").
void Collect(IFolderNode* folder, const std::string& prefix, std::map<std::string, NodeInfo>* out) {
  tmtest::ForEachNode(folder, prefix, [&](const std::string& path, ILayoutNode* node, IFolderNode* sub) {
    NodeInfo info;
    info.folder = sub != nullptr;
    if (sub) {
      info.sourcePath = ReadString(sub, AttrFirstLevelSourcePath).value_or(u"");
      info.number = sub->GetLong(AttrFirstLevelNumber);
    } else {
      info.size = node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
      info.attributes = node->GetLong(ATTR_ATTRIBUTES);
      info.longPath = ReadString(node, ATTR_LONG_PATH_NAME).value_or(u"");
    }
    (*out)[path] = info;
  });
}

// A master file whose history has one entry per type given (0 full, 1 incremental).
ProjectFileBuilder Master(const std::vector<int>& types) {
  ProjectFileBuilder master;
  master.Head().Lines({u"", u"[BackUpInfo]", u"Backup Version=" + plat::Utf8ToUtf16(std::to_string(types.size())),
                       u"First Levels=2", u"", u":HISTORY"});
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string line = std::to_string(i + 1) + "=\"LAYOUT_" + std::to_string(i + 1) + ".inf\",B" +
                             std::to_string(types[i]) + ",,T10,S5,N1";
    master.Line(plat::Utf8ToUtf16(line));
  }
  master.Line(u":/HISTORY");
  return master;
}

// A session layout file: its first-level folders, path table and tree lines.
ProjectFileBuilder Session(std::initializer_list<std::u16string_view> firstLevel,
                           std::initializer_list<std::u16string_view> pathTable,
                           std::initializer_list<std::u16string_view> tree) {
  ProjectFileBuilder file;
  file.Head().Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u":FIRSTLEVELDIRECTORIES"});
  for (auto line : firstLevel) file.Line(line);
  file.Lines({u":/FIRSTLEVELDIRECTORIES", u":VOLUMELABELTABLE", u":/VOLUMELABELTABLE", u":PATHTABLE"});
  for (auto line : pathTable) file.Line(line);
  file.Lines({u":/PATHTABLE", u":TREE"});
  for (auto line : tree) file.Line(line);
  file.Lines({u":/TREE", u":/LAYOUT"});
  return file;
}

class LayoutChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_project.Put()), BO_OK);
    ASSERT_EQ(GetRootFolder(m_project.Get(), m_root.Put()), BO_OK);
    ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, m_progress.Put()), BO_OK);
  }

  std::string Host(const std::string& name) { return m_scratch / name; }
  std::u16string Folder() { return plat::ToWindowsPath(m_scratch.Path()); }

  // The full session and two incremental ones.
  void WriteChain() {
    ASSERT_TRUE(Master({0, 1, 1}).WriteTo(Host("LAYOUT.kfl")));
    ASSERT_TRUE(Session({u"1=\"C:\\Data\\\"=\"Data\",*1", u"2=\"D:\\\"=\"\",*1"}, {u"1=C:\\Data\\", u"2=D:\\"},
                        {
                            u"<S1>=<S1>",
                            u"<S1\\D_000>=<S1\\D_000>,*1",
                            u"<S1\\D_000\\Data>=<S1\\D_000\\DATA>",
                            u"\"a.txt\"=\"a.txt\",*1,#1,T1,S10,Fr,,,",
                            u"\"b.txt\"=\"b.txt\",*1,#1,T1,S20,Fhs,,,",
                            u"<S1\\D_000\\Data\\sub>=<S1\\D_000\\DATA\\SUB>",
                            u"\"c.txt\"=\"c.txt\",*1,#1,T1,S30,,,,",
                            u"<S1\\D_001>=<S1\\D_001>,*2",
                            u"\"root.txt\"=\"root.txt\",*2,#1,T1,S40,,,,",
                        })
                    .WriteTo(Host("LAYOUT_1.inf")));
    // The second session lists the first-level folders the other way round: C:\Data\ is its
    // D_001 and must still land in the tree's D_000.
    ASSERT_TRUE(Session({u"1=\"D:\\\"=\"\",*1", u"2=\"C:\\Data\\\"=\"Data\",*1"}, {u"1=C:\\Data\\v2\\"},
                        {
                            u"<S2>=<S2>",
                            u"<S2\\D_001>=<S2\\D_001>,*2",
                            u"<S2\\D_001\\Data>=<S2\\D_001\\DATA>",
                            u"\"a.txt\"=\"a.txt\",*1,#1,T2,S11,,,,",
                            u"<S2\\D_001\\Data\\new>=<S2\\D_001\\DATA\\NEW>",
                            u"\"n.txt\"=\"n.txt\",*1,#1,T2,S50,,,,",
                        })
                    .WriteTo(Host("LAYOUT_2.inf")));
    // The third adds a first-level folder and a file to the drive root's folder.
    ASSERT_TRUE(Session({u"1=\"D:\\\"=\"\",*1", u"2=\"C:\\Data\\\"=\"Data\",*1", u"3=\"E:\\New\\\"=\"New\",*3"},
                        {u"1=D:\\", u"2=E:\\New\\"},
                        {
                            u"<S3>=<S3>",
                            u"<S3\\D_000>=<S3\\D_000>,*1",
                            u"\"root2.txt\"=\"root2.txt\",*1,#1,T3,S60,,,,",
                            u"<S3\\D_002>=<S3\\D_002>,*3",
                            u"<S3\\D_002\\New>=<S3\\D_002\\NEW>",
                            u"\"e.txt\"=\"e.txt\",*2,#1,T3,S70,,,,",
                        })
                    .WriteTo(Host("LAYOUT_3.inf")));
  }

  std::map<std::string, NodeInfo> Tree() {
    std::map<std::string, NodeInfo> nodes;
    Collect(m_root.Get(), "", &nodes);
    return nodes;
  }

  tmtest::ScratchFolder m_scratch{"layout-chain"};
  InterfacePtr<IProjectEngine> m_project;
  InterfacePtr<IFolderNode> m_root;
  InterfacePtr<IProgress> m_progress;
};

TEST_F(LayoutChainTest, FullAndTwoIncrementalSessionsMakeOneTree) {
  WriteChain();
  CProjectFile builder;
  ASSERT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), m_progress.Get()), BO_OK);
  const auto nodes = Tree();
  std::vector<std::string> paths;
  for (const auto& [path, info] : nodes) paths.push_back(path);
  const std::vector<std::string> expected = {
      "S1/",
      "S1/D_000/",
      "S1/D_000/Data/",
      "S1/D_000/Data/a.txt",
      "S1/D_000/Data/b.txt",
      "S1/D_000/Data/new/",
      "S1/D_000/Data/new/n.txt",
      "S1/D_000/Data/sub/",
      "S1/D_000/Data/sub/c.txt",
      "S1/D_001/",
      "S1/D_001/root.txt",
      "S1/D_001/root2.txt",
      "S1/D_002/",
      "S1/D_002/New/",
      "S1/D_002/New/e.txt",
  };
  EXPECT_EQ(paths, expected);
  // The later session's a.txt replaced the earlier one, with its own source and size.
  EXPECT_EQ(nodes.at("S1/D_000/Data/a.txt").size, 0x11u);
  EXPECT_EQ(nodes.at("S1/D_000/Data/a.txt").longPath, u"C:\\Data\\v2\\a.txt");
  EXPECT_EQ(nodes.at("S1/D_000/Data/a.txt").attributes & 0x7u, 0u);
  EXPECT_EQ(nodes.at("S1/D_000/Data/b.txt").attributes & 0x7u, 0x6u);
  EXPECT_EQ(nodes.at("S1/D_000/Data/sub/c.txt").size, 0x30u);
  // First-level folders carry their source path and number; the new one is numbered after
  // those already there.
  struct Level {
    const char* path;
    const char16_t* source;
    ULONG number;
  };
  for (const Level& level : {Level{"S1/D_000/", u"C:\\Data\\", 1}, Level{"S1/D_001/", u"D:\\", 2},
                             Level{"S1/D_002/", u"E:\\New\\", 3}, Level{"S1/D_000/Data/", u"", 0}}) {
    SCOPED_TRACE(level.path);
    EXPECT_EQ(nodes.at(level.path).sourcePath, level.source);
    EXPECT_EQ(nodes.at(level.path).number, level.number);
  }
  // The progress showed the sources as they were added.
  EXPECT_FALSE(ReadString(m_progress.Get(), ATTR_LONG_NAME).value_or(u"").empty());
}

TEST_F(LayoutChainTest, CompareOnlyTreeKeepsWhatTheCompareReads) {
  WriteChain();
  CProjectFile builder;
  ASSERT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), nullptr), BO_OK);
  InterfacePtr<IProjectEngine> other;
  ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, other.Put()), BO_OK);
  InterfacePtr<IFolderNode> otherRoot;
  ASSERT_EQ(GetRootFolder(other.Get(), otherRoot.Put()), BO_OK);
  CProjectFile compareOnly;
  compareOnly.SetCompareOnly(true);
  ASSERT_EQ(compareOnly.LoadLayoutChain(Folder().c_str(), 3, otherRoot.Get(), nullptr), BO_OK);
  // Every node the compare walks, with the values it compares: names, sources, sizes, times,
  // attributes, the first-level folders' source paths and numbers.
  auto values = [](IFolderNode* root) {
    std::vector<std::string> out;
    tmtest::ForEachNode(root, "", [&](const std::string& path, ILayoutNode* node, IFolderNode* sub) {
      std::string line = path;
      if (sub) {
        line += " " + plat::Utf16ToUtf8(ReadString(sub, AttrFirstLevelSourcePath).value_or(u"")) + " " +
                std::to_string(sub->GetLong(AttrFirstLevelNumber));
      } else {
        line += " " + plat::Utf16ToUtf8(ReadString(node, ATTR_LONG_PATH_NAME).value_or(u"")) + " " +
                std::to_string(node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)) + " " +
                std::to_string(node->GetLongLong(ATTR_FILETIME_64_BIT)) + " " +
                std::to_string(node->GetLong(ATTR_ATTRIBUTES)) + " " +
                plat::Utf16ToUtf8(ReadString(node, ATTR_SHORT_NAME).value_or(u""));
      }
      out.push_back(line);
    });
    return out;
  };
  const auto full = values(m_root.Get());
  EXPECT_EQ(values(otherRoot.Get()), full);
  EXPECT_EQ(full.size(), 15u);
  // What only a written session needs is left out of the compare's tree.
  auto sourceName = [](IFolderNode* root) {
    std::u16string name = u"<no node>";
    tmtest::ForEachNode(root, "", [&](const std::string& path, ILayoutNode* node, IFolderNode*) {
      if (path == "S1/D_000/Data/a.txt") name = ReadString(node, ATTR_ORIGINAL_SOURCE_NAME).value_or(u"");
    });
    return name;
  };
  EXPECT_EQ(sourceName(m_root.Get()), u"a.txt");
  EXPECT_EQ(sourceName(otherRoot.Get()), u"");
}

TEST_F(LayoutChainTest, LoadStartsAtTheLastFullSession) {
  WriteChain();
  // Session 2 is now a full one: the chain to 3 reads only sessions 2 and 3.
  ASSERT_TRUE(Master({0, 0, 1}).WriteTo(Host("LAYOUT.kfl")));
  CProjectFile builder;
  ASSERT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), nullptr), BO_OK);
  const auto nodes = Tree();
  EXPECT_EQ(nodes.count("S2/D_001/Data/a.txt"), 1u);
  EXPECT_EQ(nodes.count("S2/D_001/Data/b.txt"), 0u);
  EXPECT_EQ(nodes.count("S1/"), 0u);
  // Session 3's first-level folders are new to session 2's tree: numbered after those there,
  // past the D_001 that session 2 named itself.
  EXPECT_EQ(nodes.count("S2/D_002/root2.txt"), 1u);
  EXPECT_EQ(nodes.count("S2/D_003/New/e.txt"), 1u);
}

TEST_F(LayoutChainTest, BaseLayoutNumberFromTheHistory) {
  struct Case {
    const char* name;
    std::vector<int> history;  // 0 full, 1 incremental
    ULONG session;
    ULONG expected;
  };
  const Case cases[] = {
      {"full session itself", {0, 1, 1}, 1, 1},
      {"incrementals go back to the full one", {0, 1, 1}, 3, 1},
      {"a later full session", {0, 1, 0, 1}, 4, 3},
      {"a full session after the one asked for is not used", {0, 1, 0}, 2, 1},
      {"no full session", {1, 1}, 2, 0},
      {"fewer history entries than the session", {0}, 2, 0},
      {"session 0", {0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Master(c.history).WriteTo(Host("LAYOUT.kfl")));
    // ReadLayoutKfl also reads the session's own file.
    for (size_t n = 1; n <= 4; ++n) {
      ASSERT_TRUE(Session({}, {}, {}).WriteTo(Host("LAYOUT_" + std::to_string(n) + ".inf")));
    }
    CProjectFile builder;
    EXPECT_EQ(builder.FindBaseLayoutNumber(Folder(), c.session), c.expected);
  }
  // Without a master file there is no base.
  std::filesystem::remove(Host("LAYOUT.kfl"));
  CProjectFile builder;
  EXPECT_EQ(builder.FindBaseLayoutNumber(Folder(), 1), 0u);
}

TEST_F(LayoutChainTest, Failures) {
  WriteChain();
  CProjectFile builder;
  EXPECT_EQ(builder.LoadLayoutChain(nullptr, 3, m_root.Get(), nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, nullptr, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 0, m_root.Get(), nullptr), BO_E_INVALIDARG);
  // A missing incremental file fails the chain.
  std::filesystem::remove(Host("LAYOUT_2.inf"));
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), nullptr), E_FAIL);
}

TEST_F(LayoutChainTest, NoFullSessionFails) {
  WriteChain();
  ASSERT_TRUE(Master({1, 1, 1}).WriteTo(Host("LAYOUT.kfl")));
  CProjectFile builder;
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), nullptr), E_FAIL);
}

TEST_F(LayoutChainTest, CancelEndsTheLoad) {
  WriteChain();
  m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
  CProjectFile builder;
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 3, m_root.Get(), m_progress.Get()), E_FAIL);
  for (const auto& [path, info] : Tree()) EXPECT_TRUE(info.folder) << path;
}

// An incremental file whose records lie in the root (no folder line) has nowhere to go.
TEST_F(LayoutChainTest, IncrementalRecordsOutsideAnyFolderFail) {
  WriteChain();
  ASSERT_TRUE(Session({}, {}, {u"\"loose.txt\"=\"loose.txt\",*0,#1,T1,S1,,,,"}).WriteTo(Host("LAYOUT_2.inf")));
  CProjectFile builder;
  EXPECT_EQ(builder.LoadLayoutChain(Folder().c_str(), 2, m_root.Get(), nullptr), E_FAIL);
}

TEST(AttributeLettersTest, Table) {
  struct Case {
    const char16_t* text;
    ULONG expected;
  };
  for (const Case& c : {Case{u"", 0}, Case{u"r", 1}, Case{u"h", 2}, Case{u"s", 4}, Case{u"rhs", 7},
                        Case{u"shr", 7}, Case{u"uecaR", 0}, Case{u"dh", 2}}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
    ULONG out = 0xFFFFFFFFu;
    ASSERT_TRUE(ParseAttributeLetters(&out, c.text));
    EXPECT_EQ(out, c.expected);
  }
  ULONG out = 0;
  EXPECT_FALSE(ParseAttributeLetters(nullptr, u"r"));
  EXPECT_FALSE(ParseAttributeLetters(&out, nullptr));
}

}  // namespace

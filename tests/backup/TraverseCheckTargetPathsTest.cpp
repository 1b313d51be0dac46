// The target-path check of hard-disk backups over session trees of the engine stand-in: the
// 260-character rule with long, short and disguised names, the crypt suffix, the items of the
// first two levels, a long-name overflow followed by a short-name one, and the source paths
// of drive-root sources, whose files lie in the "D_" folder itself.
#include <gtest/gtest.h>

#include <string>

#include "backup/TraverseCompare.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/LayoutTreeBuilder.h"

namespace {

using tmtest::AddFolder;
using tmtest::AddOffline;

// The base path: a target folder ending in the backup's name, of length n (n >= 4).
std::u16string BasePath(size_t n) { return u"Q:\\" + std::u16string(n - 3, u'b'); }

// A name of n characters ending in ".dat" (n >= 5).
std::u16string NameOf(size_t n, char16_t fill = u'n') { return std::u16string(n - 4, fill) + u".dat"; }

// Adds an offline file and gives it its short name afterwards: the tree itself keeps short names
// to 8.3, but a target's short names need not be.
HRESULT AddNamed(IFolderNode* folder, const std::u16string& longName, const std::u16string& shortName) {
  InterfacePtr<ILayoutNode> file;
  if (HRESULT hr = AddOffline(folder, longName, 10, file.Put()); hr != BO_OK) return hr;
  return file->SetString(ATTR_SHORT_NAME, shortName.c_str());
}

// root -> "$BAK001$" -> "D_000" carrying source path from; the "D_" folder.
InterfacePtr<IFolderNode> SessionFolder(tmtest::LayoutTree& tree, const std::u16string& from) {
  auto session = AddFolder(tree.root.Get(), u"$BAK001$", u"$BAK001$");
  auto first = AddFolder(session.Get(), u"D_000", u"D_000");
  first->SetString(AttrFirstLevelSourcePath, from.c_str());
  return first;
}

// Length of "\$BAK001$\D_000": the target path of a first-level folder below the base.
constexpr size_t kFirstLevelPath = 15;

struct Outcome {
  ULONG stop;
  std::u16string offending;
};

Outcome Check(tmtest::LayoutTree& tree, size_t base, bool crypt, bool generic) {
  Traverse_CheckTargetPaths walk(BasePath(base), crypt, generic, nullptr);
  EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0, 0), BO_OK);
  return {walk.GetStopCode(), walk.GetOffendingPath()};
}

struct PathCase {
  const char* name;
  // Shape: a drive-root source "C:\" whose file lies in the "D_" folder, or a source folder
  // "C:\src\docs" whose file lies in "docs" below it.
  bool driveRoot;
  size_t base;
  size_t longName;
  size_t shortName;
  bool crypt;
  bool generic;
  ULONG stop;
};

class CheckTargetPathsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckTargetPathsTest, TestsEveryFileFromTheFirstLevelFolderDown) {
  const PathCase& c = GetParam();
  tmtest::LayoutTree tree;
  ASSERT_TRUE(tree.root);
  const std::u16string longName = NameOf(c.longName);
  const std::u16string shortName = NameOf(c.shortName, u'S');
  std::u16string source;
  if (c.driveRoot) {
    auto first = SessionFolder(tree, u"C:\\");
    ASSERT_EQ(AddNamed(first.Get(), longName, shortName), BO_OK);
    source = u"C:\\" + longName;
  } else {
    auto first = SessionFolder(tree, u"C:\\src\\docs");
    auto docs = AddFolder(first.Get(), u"docs", u"DOCS");
    ASSERT_EQ(AddNamed(docs.Get(), longName, shortName), BO_OK);
    source = u"C:\\src\\docs\\" + longName;
  }
  const Outcome got = Check(tree, c.base, c.crypt, c.generic);
  EXPECT_EQ(got.stop, c.stop) << c.name;
  EXPECT_EQ(got.offending, c.stop == 0 ? u"" : source) << c.name;
}

// A drive-root file's target path is base + 15 + 1 + name; one below a source folder "docs"
// has 5 more ("\docs").
INSTANTIATE_TEST_SUITE_P(
    Lengths, CheckTargetPathsTest,
    ::testing::Values(
        PathCase{"drive root, exactly 260", true, 200, 44, 12, false, false, 0},
        PathCase{"drive root, long name 261", true, 200, 45, 12, false, false, kPathCheckLongTooLong},
        PathCase{"drive root, short name 261", true, 200, 13, 45, false, false, kPathCheckShortTooLong},
        PathCase{"drive root, crypt suffix makes 261", true, 200, 41, 12, true, false, kPathCheckLongTooLong},
        PathCase{"drive root, crypt suffix keeps 260", true, 200, 40, 12, true, false, 0},
        PathCase{"drive root, crypt suffix not on the short name", true, 200, 13, 44, true, false, 0},
        PathCase{"source folder, exactly 260", false, 200, 39, 12, false, false, 0},
        PathCase{"source folder, long name 261", false, 200, 40, 12, false, false, kPathCheckLongTooLong},
        PathCase{"source folder, short name 261", false, 200, 13, 40, false, false, kPathCheckShortTooLong},
        // Disguised: every folder counts 8, the file 12: "\D0000000" twice and "\D0000000.$cr" make 31
        // below the base, whatever the names.
        PathCase{"disguised drive root, 260", true, 229, 100, 100, true, true, 0},
        PathCase{"disguised drive root, 261", true, 230, 5, 5, false, true, kPathCheckShortTooLong},
        // With the source folder: 40.
        PathCase{"disguised source folder, 260", false, 220, 100, 100, false, true, 0},
        PathCase{"disguised source folder, 261", false, 221, 5, 5, false, true, kPathCheckShortTooLong}));

TEST(CheckTargetPaths, SessionAndFirstLevelFoldersAreNotTested) {
  tmtest::LayoutTree tree;
  auto session = AddFolder(tree.root.Get(), u"$BAK001$" + std::u16string(300, u'x'));
  auto first = AddFolder(session.Get(), u"D_000" + std::u16string(300, u'y'));
  first->SetString(AttrFirstLevelSourcePath, u"C:\\");
  ASSERT_EQ(tmtest::AddFile(session.Get(), u"root.txt"), BO_OK);  // a file of the session folder
  EXPECT_EQ(Check(tree, 10, false, false).stop, 0u);
}

TEST(CheckTargetPaths, LongOverflowThenShortOverflowEndsWithTheShortOne) {
  tmtest::LayoutTree tree;
  auto first = SessionFolder(tree, u"C:\\");
  ASSERT_EQ(AddOffline(first.Get(), NameOf(60, u'l'), 10, nullptr, u"L.DAT"), BO_OK);
  auto sub = AddFolder(first.Get(), u"sub", u"SUB");
  ASSERT_EQ(AddNamed(sub.Get(), u"s.dat", NameOf(60, u'S')), BO_OK);
  const Outcome got = Check(tree, 200, false, false);
  EXPECT_EQ(got.stop, kPathCheckShortTooLong);
  EXPECT_EQ(got.offending, u"C:\\sub\\s.dat");
}

TEST(CheckTargetPaths, SourcePathStaysBalancedAcrossDriveRootFilesAndFolders) {
  // Files of the drive root first (files first), then a folder whose file overflows: its
  // source path is the drive root's, not one cut by the files before it. A second source
  // folder afterwards starts from its own source path.
  tmtest::LayoutTree tree;
  auto session = AddFolder(tree.root.Get(), u"$BAK001$", u"$BAK001$");
  auto drive = AddFolder(session.Get(), u"D_000", u"D_000");
  drive->SetString(AttrFirstLevelSourcePath, u"C:\\");
  ASSERT_EQ(tmtest::AddFile(drive.Get(), u"a.txt"), BO_OK);
  ASSERT_EQ(tmtest::AddFile(drive.Get(), u"b.txt"), BO_OK);
  auto deep = AddFolder(drive.Get(), u"deep", u"DEEP");
  ASSERT_EQ(tmtest::AddFile(deep.Get(), u"c.txt"), BO_OK);
  auto docsFirst = AddFolder(session.Get(), u"D_001");
  docsFirst->SetString(AttrFirstLevelSourcePath, u"E:\\home\\docs");
  auto docs = AddFolder(docsFirst.Get(), u"docs", u"DOCS");
  ASSERT_EQ(AddOffline(docs.Get(), NameOf(80, u'z'), 10, nullptr, u"Z.DAT"), BO_OK);
  const Outcome got = Check(tree, 200, false, false);
  EXPECT_EQ(got.stop, kPathCheckLongTooLong);
  EXPECT_EQ(got.offending, u"E:\\home\\docs\\" + NameOf(80, u'z'));

  tmtest::LayoutTree second;
  auto root = SessionFolder(second, u"C:\\");
  ASSERT_EQ(tmtest::AddFile(root.Get(), u"a.txt"), BO_OK);
  auto sub = AddFolder(root.Get(), u"deep", u"DEEP");
  ASSERT_EQ(AddOffline(sub.Get(), NameOf(80, u'w'), 10, nullptr, u"W.DAT"), BO_OK);
  const Outcome nested = Check(second, 200, false, false);
  EXPECT_EQ(nested.stop, kPathCheckLongTooLong);
  EXPECT_EQ(nested.offending, u"C:\\deep\\" + NameOf(80, u'w'));
}

}  // namespace

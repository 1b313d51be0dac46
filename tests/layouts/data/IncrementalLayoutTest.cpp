// The incremental session over trees of the engine stand-in: which files and folders of the
// current tree reach the incremental tree, first-level folders by their source path and their
// new numbers, a file replaced by a folder of its name and back, check-only mode and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "datalayout/IncrementalLayout.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "support/LayoutTreeBuilder.h"

namespace {

using tmtest::AddFolder;
using tmtest::AddOffline;
using tmtest::LayoutTree;

// Keeps one char per UTF-16 unit by narrowing each value, so it is exact for ASCII text alone.
// Node names added to these trees have to stay ASCII, or the listings would compare garbled text.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A missing attribute reads as the empty string, so a check through this helper cannot tell "not
// set" from "set to empty".
std::u16string Text(IAttributeContainer* node, ULONG id) { return ReadString(node, id).value_or(u""); }

// Every node below folder as "a/b/" for folders and "a/b" for files, sorted.
void Collect(IFolderNode* folder, const std::string& prefix, std::vector<std::string>& out) {
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    // ASSERT_EQ needs a function returning void, which is why the paths go out through a
    // parameter. A failure ends this call and marks the test failed, but the calling level of the
    // recursion carries on with its next child.
    ASSERT_EQ(folder->GetChild(i, child.Put()), BO_OK);
    const std::string path = prefix + Narrow(Text(child.Get(), ATTR_LONG_NAME));
    if (child->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder) {
      out.push_back(path + "/");
      InterfacePtr<IFolderNode> sub;
      ASSERT_EQ(sub.QueryFrom(child.Get()), BO_OK);
      Collect(sub.Get(), path + "/", out);
    } else {
      out.push_back(path);
    }
  }
}

// Sorting makes the result independent of the order in which children were added. A folder's path
// is a prefix of the paths below it, so it comes before its contents. An empty root gives "".
std::string Listing(IFolderNode* root) {
  std::vector<std::string> paths;
  Collect(root, "", paths);
  std::sort(paths.begin(), paths.end());
  std::string all;
  for (const auto& p : paths) all += (all.empty() ? "" : " ") + p;
  return all;
}

// A first-level folder "name" of root with its source path.
InterfacePtr<IFolderNode> FirstLevel(IFolderNode* root, const std::u16string& name, const std::u16string& source,
                                     ULONG number = 1) {
  auto folder = AddFolder(root, name, name);
  // The source path is what pairs a first-level folder with its counterpart in the other tree; the
  // D_ name may differ between the two.
  folder->SetString(AttrFirstLevelSourcePath, source.c_str());
  folder->SetLong(AttrFirstLevelNumber, number);
  return folder;
}

// The shape both trees share: D_000 (source "C:\docs") with a.txt, sub/ (b.txt).
struct Shape {
  // Handles into the built tree, so that a test can alter one node without searching for it.
  InterfacePtr<IFolderNode> first;
  InterfacePtr<IFolderNode> sub;
  InterfacePtr<ILayoutNode> a;
  InterfacePtr<ILayoutNode> b;
};
// Two calls on two roots give separate trees with equal values, so whatever a test finds different
// afterwards comes from its own edit.
Shape BuildShape(IFolderNode* root) {
  Shape s;
  s.first = FirstLevel(root, u"D_000", u"C:\\docs");
  AddOffline(s.first.Get(), u"a.txt", 100, s.a.Put(), u"", u"C:\\docs\\a.txt");
  s.sub = AddFolder(s.first.Get(), u"sub", u"SUB");
  AddOffline(s.sub.Get(), u"b.txt", 200, s.b.Put(), u"", u"C:\\docs\\sub\\b.txt");
  return s;
}

// The expected text is the whole listing, so a case also proves that unchanged neighbours were not
// copied.
struct ChangeCase {
  const char* name;
  std::function<void(Shape&)> change;  // applied to the current tree
  const char* expected;                // the incremental tree
};

class IncrementalChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(IncrementalChangeTest, CopiesWhatIsNewOrChanged) {
  const ChangeCase& c = GetParam();
  LayoutTree previous, current, incremental;
  BuildShape(previous.root.Get());
  // The edit has to come after building and before generating. The previous tree keeps the
  // unedited shape as the baseline.
  Shape now = BuildShape(current.root.Get());
  c.change(now);
  // The arguments after the three roots are check-only, off here, and the progress, which may be
  // null.
  EXPECT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), false, nullptr),
            BO_OK);
  EXPECT_EQ(Listing(incremental.root.Get()), c.expected) << c.name;
}

// A changed file brings its parent folders along but not its siblings: a new size on b.txt yields
// D_000/, D_000/sub/ and the file, without a.txt. Renaming D_000 to D_004 yields nothing because
// the source path still matches.
INSTANTIATE_TEST_SUITE_P(
    Changes, IncrementalChangeTest,
    ::testing::Values(
        ChangeCase{"nothing changed", [](Shape&) {}, ""},
        ChangeCase{"size", [](Shape& s) { s.b->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 201); },
                   "D_000/ D_000/sub/ D_000/sub/b.txt"},
        ChangeCase{"time", [](Shape& s) { s.a->SetLongLong(ATTR_FILETIME_64_BIT, 7); }, "D_000/ D_000/a.txt"},
        ChangeCase{"source path only", [](Shape& s) { s.a->SetString(ATTR_LONG_PATH_NAME, u"C:\\other\\a.txt"); },
                   "D_000/ D_000/a.txt"},
        ChangeCase{"new file", [](Shape& s) { tmtest::AddFile(s.sub.Get(), u"c.txt"); },
                   "D_000/ D_000/sub/ D_000/sub/c.txt"},
        ChangeCase{"new empty folder", [](Shape& s) { AddFolder(s.sub.Get(), u"empty"); },
                   "D_000/ D_000/sub/ D_000/sub/empty/"},
        ChangeCase{"new folder with a file",
                   [](Shape& s) { tmtest::AddFile(AddFolder(s.first.Get(), u"new").Get(), u"n.txt"); },
                   "D_000/ D_000/new/ D_000/new/n.txt"},
        ChangeCase{"first-level folder renumbered, same source",
                   [](Shape& s) { s.first->SetString(ATTR_LONG_NAME, u"D_004"); }, ""},
        ChangeCase{"file of the current root is not visited",
                   [](Shape& s) {
                     // The root is reached through D_000's parent, which puts the new file beside
                     // the first-level folders instead of inside one.
                     InterfacePtr<IFolderNode> root;
                     s.first->GetParent(root.Put());
                     tmtest::AddFile(root.Get(), u"root.txt");
                   },
                   ""}));

// D_000 is already taken in the incremental tree, so the current D_000 arrives as D_001 and the
// current D_001 as D_002. The existing folder stays as it was, empty.
TEST(IncrementalLayout, EmptyPreviousCopiesEverythingWithTheNextNumbers) {
  LayoutTree previous, current, incremental;
  FirstLevel(incremental.root.Get(), u"D_000", u"C:\\earlier");  // already in the incremental tree
  BuildShape(current.root.Get());
  auto second = FirstLevel(current.root.Get(), u"D_001", u"C:\\music", 2);
  tmtest::AddFile(second.Get(), u"m.wav");
  AddFolder(second.Get(), u"empty");
  ASSERT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), false, nullptr),
            BO_OK);
  EXPECT_EQ(Listing(incremental.root.Get()),
            "D_000/ D_001/ D_001/a.txt D_001/sub/ D_001/sub/b.txt D_002/ D_002/empty/ D_002/m.wav");
  InterfacePtr<ILayoutNode> made;
  ASSERT_EQ(incremental.root->FindChild(ATTR_LONG_NAME, u"D_002", made.Put()), BO_OK);
  EXPECT_EQ(Text(made.Get(), AttrFirstLevelSourcePath), u"C:\\music");
  // The name is new but the number comes from the current tree: the folder is called D_002 and
  // still carries 2, not 3.
  EXPECT_EQ(made->GetLong(AttrFirstLevelNumber), 2u);
}

// An equal name is not a match when one node is a file and the other a folder. Both directions
// count as new, and the old folder's d.txt leaves no trace in the result.
TEST(IncrementalLayout, FileReplacedByAFolderOfItsNameAndBack) {
  LayoutTree previous, current, incremental;
  auto before = FirstLevel(previous.root.Get(), u"D_000", u"C:\\docs");
  tmtest::AddFile(before.Get(), u"notes");                                 // a file "notes" ...
  tmtest::AddFile(AddFolder(before.Get(), u"data").Get(), u"d.txt");       // ... and a folder "data"
  auto now = FirstLevel(current.root.Get(), u"D_000", u"C:\\docs");
  tmtest::AddFile(AddFolder(now.Get(), u"notes").Get(), u"n.txt");         // now a folder "notes"
  tmtest::AddFile(now.Get(), u"data");                                      // and a file "data"
  ASSERT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), false, nullptr),
            BO_OK);
  EXPECT_EQ(Listing(incremental.root.Get()), "D_000/ D_000/data D_000/notes/ D_000/notes/n.txt");
}

// A new folder does not count as a difference that stops check-only mode. BO_OK therefore means no
// new or changed file was met, not that the incremental tree stayed empty.
TEST(IncrementalLayout, CheckOnlyWithoutDifferenceStillCreatesNewFolders) {
  LayoutTree previous, current, incremental;
  BuildShape(previous.root.Get());
  Shape now = BuildShape(current.root.Get());
  AddFolder(now.sub.Get(), u"empty");
  EXPECT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), true, nullptr),
            BO_OK);
  EXPECT_EQ(Listing(incremental.root.Get()), "D_000/ D_000/sub/ D_000/sub/empty/");
}

// Check-only mode reports a found difference with BO_E_CANCELLED, the same code a user's cancel
// gives, so a caller has to know which mode it asked for.
TEST(IncrementalLayout, CheckOnlyStopsAtTheFirstChangedFile) {
  LayoutTree previous, current, incremental;
  BuildShape(previous.root.Get());
  Shape now = BuildShape(current.root.Get());
  now.a->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 1);
  // A second difference, deeper down. Had the walk gone on past a.txt, folders on the way to this
  // file could show up in the listing.
  tmtest::AddFile(now.sub.Get(), u"c.txt");
  EXPECT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), true, nullptr),
            BO_E_CANCELLED);
  EXPECT_EQ(Listing(incremental.root.Get()), "");  // no file copied, the walk ended before sub
}

TEST(IncrementalLayout, CancelThroughTheProgressStopsWithCancelled) {
  LayoutTree previous, current, incremental;
  BuildShape(current.root.Get());
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
  CLayoutProgress layout;
  // Links the two objects, so that the later Abort on progress is noticed by the session, which is
  // given only layout.
  ASSERT_EQ(layout.AddPartialProgress(progress.Get(), 20), BO_OK);
  // Without a cancel request the progress changes nothing.
  EXPECT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), incremental.root.Get(), false, &layout),
            BO_OK);
  EXPECT_EQ(Listing(incremental.root.Get()), "D_000/ D_000/a.txt D_000/sub/ D_000/sub/b.txt");

  // The first run filled the other incremental tree, so the aborted run needs a fresh one for its
  // empty listing to prove anything. Not even D_000/ is created.
  LayoutTree cancelled;
  progress->Abort();
  EXPECT_EQ(GenerateIncrementalLayout(previous.root.Get(), current.root.Get(), cancelled.root.Get(), false, &layout),
            BO_E_CANCELLED);
  EXPECT_EQ(Listing(cancelled.root.Get()), "");  // seen before the first file
}

}  // namespace

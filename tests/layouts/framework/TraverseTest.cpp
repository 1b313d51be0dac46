// The walk framework over engine layout trees: hook order for index order and files first,
// stop codes, failing children, first index, progress steps, and the tree copy and search walks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LayoutTestTrees.h"
#include "framework/Traverse.h"
#include "framework/TraverseCopyTree.h"
#include "framework/TraverseDump.h"
#include "framework/TraverseFindNode.h"

using namespace layouttest;

namespace {

// Records every hook as "kind:name"; a callback may act inside fn_file.
class RecordingWalk : public Traverse {
 public:
  using Traverse::Traverse;
  // Holds the hooks in call order; tests compare the joined text, so one missing, extra or swapped
  // call shows up.
  std::vector<std::string> events;
  // Its result becomes the result of fn_file; left empty, every file answers BO_OK.
  std::function<HRESULT(IFolderNode*, ILayoutNode*, ULONG)> onFile;

  // The preprocess and postprocess hooks run around a subfolder from within its parent's walk, so
  // the folder a walk starts at gets neither.
  HRESULT fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) override {
    events.push_back("pre:" + Narrow(Text(folder, ATTR_LONG_NAME)));
    return BO_OK;
  }
  HRESULT fn_folder_postprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) override {
    events.push_back("post:" + Narrow(Text(folder, ATTR_LONG_NAME)));
    return BO_OK;
  }
  // Expects the user value 0x1234 at every depth, so each walk of this class has to be started
  // with it. The event is recorded before onFile runs, so a file whose callback stops the walk or
  // fails is still listed.
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override {
    EXPECT_EQ(user, 0x1234u);
    events.push_back("file:" + Narrow(Text(file, ATTR_LONG_NAME)));
    return onFile ? onFile(folder, file, index) : BO_OK;
  }
  // Unlike the preprocess hook this one also runs for the folder the walk starts at, which is why
  // every expected text begins with "enter:" and an empty name.
  HRESULT OnEnterChildren(IFolderNode*, ILayoutNode* folder, uintptr_t) override {
    events.push_back("enter:" + Narrow(Text(folder, ATTR_LONG_NAME)));
    return BO_OK;
  }
};

// Puts one blank between events and none before the first; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& events) {
  std::string all;
  for (const auto& e : events) all += (all.empty() ? "" : " ") + e;
  return all;
}

// One walk over the mixed tree: the root holds a.txt, sub and b.txt at indexes 0 to 2, sub holds
// x.txt and deep, and deep holds y.txt.
struct OrderCase {
  bool filesFirst;
  ULONG first;
  const char* expected;
};

class TraverseOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TraverseOrderTest, HooksRunInOrder) {
  Tree tree;
  BuildMixed(tree);
  RecordingWalk walk(GetParam().filesFirst, nullptr, 0);
  // The first index applies to the root's children only: with 1, x.txt is still expected although
  // it is at index 0 of sub.
  EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, GetParam().first), BO_OK);
  // The root's "Long Name" is empty.
  EXPECT_EQ(Joined(walk.events), GetParam().expected);
  // A first index past the end, such as 9 with three children, is no error either.
  EXPECT_EQ(walk.FirstError(), BO_OK);
}

// From index 9 the index order has nothing left to visit, while files first still walks sub,
// because its folder pass does not look at the first index.
INSTANTIATE_TEST_SUITE_P(
    Orders, TraverseOrderTest,
    ::testing::Values(
        OrderCase{false, 0,
                  "enter: file:a.txt pre:sub enter:sub file:x.txt pre:deep enter:deep file:y.txt post:deep "
                  "post:sub file:b.txt"},
        OrderCase{true, 0,
                  "enter: file:a.txt file:b.txt pre:sub enter:sub file:x.txt pre:deep enter:deep file:y.txt "
                  "post:deep post:sub"},
        // From index 1: index order skips a.txt; files first skips a.txt but visits every subfolder.
        OrderCase{false, 1,
                  "enter: pre:sub enter:sub file:x.txt pre:deep enter:deep file:y.txt post:deep post:sub "
                  "file:b.txt"},
        OrderCase{false, 9, "enter:"},
        OrderCase{true, 9,
                  "enter: pre:sub enter:sub file:x.txt pre:deep enter:deep file:y.txt post:deep post:sub"}));

TEST(Traverse, EmptyFolderCallsOnlyEnter) {
  Tree tree;
  RecordingWalk walk(false, nullptr, 0);
  EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, 0), BO_OK);
  EXPECT_EQ(Joined(walk.events), "enter:");
}

// Sets the stop code two folders down and checks that both open folders are still closed,
// innermost first. The stop is no failure: the walk answers BO_OK and the reason is read from the
// stop code.
TEST(Traverse, StopInDeepFileLeavesOnlyPostprocessOfOpenFolders) {
  for (bool filesFirst : {false, true}) {
    Tree tree;
    BuildMixed(tree);
    RecordingWalk walk(filesFirst, nullptr, 0);
    walk.onFile = [&](IFolderNode*, ILayoutNode* file, ULONG) -> HRESULT {
      if (Text(file, ATTR_LONG_NAME) == u"y.txt") walk.SetStopCode(77);
      return BO_OK;
    };
    EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, 0), BO_OK);
    EXPECT_EQ(walk.GetStopCode(), 77u);
    EXPECT_TRUE(walk.IsStopped());
    const std::string all = Joined(walk.events);
    // Only the events from y.txt on are compared. Files first has already visited b.txt by then
    // and index order must not reach it any more, so one expected text serves both orders.
    EXPECT_EQ(all.substr(all.find("file:y.txt")), "file:y.txt post:deep post:sub") << filesFirst;
  }
}

TEST(Traverse, FailingHookIsKeptAndWalkGoesOn) {
  Tree tree;
  BuildMixed(tree);
  RecordingWalk walk(false, nullptr, 0);
  walk.onFile = [](IFolderNode*, ILayoutNode* file, ULONG) -> HRESULT {
    // Index order visits x.txt before b.txt, so the later code 5 must not replace the write
    // failure.
    return Text(file, ATTR_LONG_NAME) == u"x.txt" ? BO_E_WRITEFAILED : (Text(file, ATTR_LONG_NAME) == u"b.txt" ? 5u : 0u);
  };
  EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, 0), BO_OK);
  EXPECT_NE(Joined(walk.events).find("file:b.txt"), std::string::npos);
  EXPECT_EQ(walk.FirstError(), BO_E_WRITEFAILED);  // the first failure, not the last
}

TEST(Traverse, FailingChildEndsItsFolderOnly) {
  // A hook that removes the folder's last child makes its read fail: the folder's loop ends
  // with the code, its postprocess is skipped and the parent goes on with the next sibling.
  Tree tree;
  BuildMixed(tree);
  InterfacePtr<ILayoutNode> subNode;
  tree.root->GetChild(1, subNode.Put());
  InterfacePtr<IFolderNode> sub;
  sub.QueryFrom(subNode);
  // Becomes index 2 of sub, behind x.txt and deep.
  AddFile(sub.Get(), u"z.txt");
  RecordingWalk walk(false, nullptr, 0);
  walk.onFile = [&](IFolderNode* folder, ILayoutNode* file, ULONG) -> HRESULT {
    // The folder handed to the hook is the one that holds the file, here sub, so index 2 is z.txt.
    // It goes while sub's loop is running, and the loop still tries to read it: the result is
    // BO_E_OUTOFRANGE and not a quiet end.
    if (Text(file, ATTR_LONG_NAME) == u"x.txt") folder->RemoveChild(2);
    return BO_OK;
  };
  EXPECT_EQ(walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, 0), BO_OK);
  // deep was finished before the failing read and keeps its postprocess; only post:sub is absent,
  // and b.txt follows as the root's next child.
  EXPECT_EQ(Joined(walk.events),
            "enter: file:a.txt pre:sub enter:sub file:x.txt pre:deep enter:deep file:y.txt post:deep "
            "file:b.txt");
  EXPECT_EQ(walk.FirstError(), BO_E_OUTOFRANGE);
}

// The file pass comes across d as well but must not give it to fn_file: there is no "file:d" among
// the events.
TEST(Traverse, FilesFirstHandsFoldersOnlyToTheirVisit) {
  Tree tree;
  AddFile(tree.root.Get(), u"f");
  AddFolder(tree.root.Get(), u"d");
  RecordingWalk walk(true, nullptr, 0);
  walk.TraverseChildren(nullptr, tree.root.Get(), 0x1234, 0);
  EXPECT_EQ(Joined(walk.events), "enter: file:f pre:d enter:d post:d");
}

TEST(Traverse, NullOrFileFolderAnswersInvalidArgument) {
  Tree tree;
  InterfacePtr<ILayoutNode> file;
  AddFile(tree.root.Get(), u"f", file.Put());
  Traverse walk(false, nullptr, 0);
  EXPECT_EQ(walk.TraverseChildren(nullptr, nullptr, 0, 0), BO_E_INVALIDARG);
  EXPECT_EQ(walk.TraverseChildren(nullptr, file.Get(), 0, 0), BO_E_INVALIDARG);
}

// A progress object with one entry whose level 2 is [0, 10].
struct ProgressFixture {
  // Declared before layout, so it is built first and destroyed last; layout is given its plain
  // pointer.
  InterfacePtr<IProgress> progress = NewProgress();
  CLayoutProgress layout;
  ProgressFixture() {
    layout.AddPartialProgress(progress.Get(), 10);
    layout.SetupLevels(nullptr, kProgressModeWhole, 0);
  }
  ULONG Processed() {
    InterfacePtr<IAttributeContainer> entry;
    progress->GetPartialProgress(0, entry.Put());
    // A missing entry answers a number outside 0 to 10, so it cannot pass for a real position.
    return entry ? entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS) : 0xDEAD;
  }
};

TEST(TraverseProgress, PositionFollowsTheCount) {
  ProgressFixture f;
  Traverse walk(false, &f.layout, 4);
  walk.update_progress();
  EXPECT_EQ(f.Processed(), 2u);  // 1/4 of 10, truncated
  walk.update_progress();
  EXPECT_EQ(f.Processed(), 5u);
  // The counter holds the number of steps made, not the position reached.
  EXPECT_EQ(walk.Counter(), 2u);
  EXPECT_EQ(walk.GetStopCode(), 0u);
}

// With a total of 0 there is no fraction to work out: the steps neither move the position nor stop
// the walk.
TEST(TraverseProgress, TotalZeroStaysAtLevelStart) {
  ProgressFixture f;
  f.layout.SetProgress(3, 2);
  Traverse walk(false, &f.layout, 0);
  walk.update_progress();
  walk.update_progress();
  EXPECT_EQ(f.Processed(), 0u);
  EXPECT_EQ(walk.GetStopCode(), 0u);
}

TEST(TraverseProgress, CancelRequestStopsWithCodeOne) {
  ProgressFixture f;
  Traverse walk(false, &f.layout, 1000);
  walk.update_progress();  // position 0: not moved, nothing sent
  f.progress->Abort();
  // The position would still be 0 (2/1000 of 10, truncated), so the request is noticed even by a
  // step that moves nothing.
  walk.update_progress();
  EXPECT_EQ(walk.GetStopCode(), kTraverseStopCancelled);
}

TEST(TraverseProgress, CancelledCopyWalkStopsEarly) {
  ProgressFixture f;
  Tree source;
  for (int i = 0; i < 20; ++i) AddFile(source.root.Get(), u"f" + std::u16string(1, u'a' + i));
  Tree target;
  f.progress->Abort();
  Traverse_CopyTree walk(target.root.Get(), false, &f.layout, 20);
  EXPECT_EQ(walk.TraverseChildren(nullptr, source.root.Get(), 0, 0), BO_OK);
  EXPECT_EQ(walk.GetStopCode(), kTraverseStopCancelled);
  // The request was there before the walk began, yet the first file is copied: it is noticed only
  // in the progress step after that copy, and the other 19 files are not reached.
  EXPECT_EQ(target.root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 1u);
}

TEST(TraverseCopyTree, RebuildsTheTree) {
  Tree source;
  BuildMixed(source);
  InterfacePtr<ILayoutNode> subNode;
  source.root->GetChild(1, subNode.Put());
  // A value set by hand on the source folder, to show that the copy takes over attributes and not
  // only names.
  subNode->SetLong(ATTR_FILE_FOLDER_AT_LBN, 321);
  Tree target;
  ProgressFixture f;
  // The total equals the number of nodes in the source, so the last step brings the position to
  // the full 10.
  Traverse_CopyTree walk(target.root.Get(), false, &f.layout, 6);
  EXPECT_EQ(walk.TraverseChildren(nullptr, source.root.Get(), 0, 0), BO_OK);
  EXPECT_EQ(walk.FirstError(), BO_OK);
  // Only the destination root is left on the stack: each folder entered has been taken off again.
  EXPECT_EQ(walk.StackDepth(), 1u);
  EXPECT_EQ(walk.Counter(), 6u);  // four files, two folders
  EXPECT_EQ(f.Processed(), 10u);
  InterfacePtr<ILayoutNode> y;
  ASSERT_EQ(target.root->FindChildByPath(u"sub\\deep\\y.txt", y.Put()), BO_OK);
  InterfacePtr<ILayoutNode> sub;
  ASSERT_EQ(target.root->FindChildByPath(u"sub", sub.Put()), BO_OK);
  EXPECT_EQ(sub->GetLong(ATTR_FILE_FOLDER_AT_LBN), 321u);
  InterfacePtr<ILayoutNode> b;
  // b.txt comes after sub in the source, so finding it at index 2 of the root shows that the order
  // is kept and that the walk returned from sub to the root.
  EXPECT_EQ(target.root->GetChild(2, b.Put()), BO_OK);
  EXPECT_EQ(Text(b.Get(), ATTR_LONG_NAME), u"b.txt");
}

TEST(TraverseCopyTree, FailedFolderKeepsTheStackBalanced) {
  // The destination already holds a file named "sub": the folder copy fails, its children
  // are refused rather than put into the parent, and the later file lands in the root.
  Tree source;
  BuildMixed(source);
  Tree target;
  AddFile(target.root.Get(), u"sub");
  Traverse_CopyTree walk(target.root.Get(), false, nullptr, 0);
  EXPECT_EQ(walk.TraverseChildren(nullptr, source.root.Get(), 0, 0), BO_OK);
  EXPECT_NE(walk.FirstError(), BO_OK);
  EXPECT_EQ(walk.StackDepth(), 1u);
  InterfacePtr<ILayoutNode> node;
  // Had the failed folder left the root as the current destination, x.txt would have been copied
  // here.
  EXPECT_NE(target.root->FindChildByPath(u"x.txt", node.Put()), BO_OK);
  // This file is copied after the failed folder was closed, so it reaches the root only if that
  // closing did not take the root off the stack.
  EXPECT_EQ(target.root->FindChildByPath(u"b.txt", node.Put()), BO_OK);
  EXPECT_EQ(target.root->FindChildByPath(u"a.txt", node.Put()), BO_OK);
}

TEST(TraverseFindNode, FindsByLongOrShortNameAndKeepsTheMatch) {
  Tree tree;
  BuildMixed(tree);
  auto other = AddFolder(tree.root.Get(), u"later");  // searched after the match: must not drop it
  AddFile(other.Get(), u"q.txt");
  // Name and type must both match: deep is found as a folder but not as a file. y.txt lies two
  // levels down and is found only when descend is set.
  struct Case {
    const char16_t* name;
    ULONG type;
    bool descend;
    bool found;
  } cases[] = {
      {u"a.txt", kNodeTypeFile, false, true},   {u"A.TXT", kNodeTypeFile, false, true},
      {u"y.txt", kNodeTypeFile, false, false},  {u"y.txt", kNodeTypeFile, true, true},
      {u"deep", kNodeTypeFolder, true, true},   {u"deep", kNodeTypeFile, true, false},
      {u"sub", kNodeTypeFile, false, false},    {u"none", kNodeTypeFile, true, false},
  };
  for (const Case& c : cases) {
    Traverse_FindNode find(c.name, c.type, c.descend);
    // A search without a match is no failure: it answers BO_OK and leaves Found() null.
    EXPECT_EQ(find.TraverseChildren(nullptr, tree.root.Get(), 0), BO_OK);
    EXPECT_EQ(find.Found() != nullptr, c.found) << Narrow(c.name);
    if (c.found) {
      // The match is the node itself, so a search for A.TXT reports the long name a.txt.
      EXPECT_EQ(Narrow(Text(find.Found(), ATTR_LONG_NAME)), Narrow(c.name) == "A.TXT" ? "a.txt" : Narrow(c.name));
    }
  }
}

// Checks only that the walk gets through the tree without an error; the text of the dump is not
// compared.
TEST(TraverseDump, WalksEveryNode) {
  Tree tree;
  BuildMixed(tree);
  Traverse_Dump dump(false, nullptr, 0);
  EXPECT_EQ(dump.TraverseChildren(nullptr, tree.root.Get(), 0, 0), BO_OK);
  EXPECT_EQ(dump.FirstError(), BO_OK);
}

}  // namespace

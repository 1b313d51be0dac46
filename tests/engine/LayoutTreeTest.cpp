// The layout tree: adds, lookups by name and index, live counts, removal, moves, copies,
// checks of names, duplicates and filters, and the computed path names.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "EngineTestHelpers.h"
#include "platform/Files.h"
#include "runtime/AttributeIds.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ResultCodes.h"
#include "support/DriveFixtures.h"
#include "support/ScratchFolder.h"

using namespace enginetest;

namespace {

// A failed add is recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller still gets the pointer back, so a
// refused add shows up first as the failure recorded here.
InterfacePtr<IFolderNode> AddFolder(IFolderNode* parent, const char16_t* name, const char16_t* shortName = u"") {
  InterfacePtr<IFolderNode> folder;
  EXPECT_EQ(parent->AddSingleFolder(name, shortName, folder.Put()), BO_OK);
  return folder;
}

// Both helpers ask the file system object, so they count the whole tree at any depth, unlike
// ATTR_NUMBER_OF_NODES_IN_FOLDER, which is read from one folder. The root itself is not counted:
// an emptied tree has 0 folders.
ULONG Files(Tree& tree) { return tree.fileSystem->GetLong(ATTR_FILE_COUNT); }
ULONG Folders(Tree& tree) { return tree.fileSystem->GetLong(ATTR_FOLDER_COUNT); }

}  // namespace

TEST(LayoutTree, AddFindAndIndexWithLiveCounts) {
  Tree tree;
  auto docs = AddFolder(tree.root.Get(), u"Docs", u"DOCS");
  auto deep = AddFolder(docs.Get(), u"Deep");
  InterfacePtr<ILayoutNode> a, b;
  ASSERT_EQ(AddOffline(docs.Get(), u"Report.txt", 5000, a.Put(), u"REPORT.TXT"), BO_OK);
  ASSERT_EQ(AddOffline(deep.Get(), u"b.bin", 10), BO_OK);
  EXPECT_EQ(Files(tree), 2u);
  EXPECT_EQ(Folders(tree), 2u);
  // Only direct children count here: Deep and Report.txt make 2, while b.bin belongs to Deep.
  EXPECT_EQ(docs->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 2u);
  EXPECT_EQ(docs->GetLong(ATTR_NODE_TYPE), 1u);
  EXPECT_EQ(a->GetLong(ATTR_NODE_TYPE), 0u);
  EXPECT_EQ(a->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 5000u);
  // The add passed no time, so this is the default a file gets when it is added this way.
  EXPECT_EQ(a->GetLongLong(ATTR_FILETIME_64_BIT), 0x01D0000000000000ull);

  // Lookups ignore case, by long and by short name; a missing name is a clear failure.
  InterfacePtr<ILayoutNode> found;
  EXPECT_EQ(docs->FindChild(ATTR_LONG_NAME, u"REPORT.txt", found.Put()), BO_OK);
  EXPECT_EQ(found.Get(), a.Get());
  EXPECT_EQ(docs->FindChild(ATTR_SHORT_NAME, u"report.txt", found.Put()), BO_OK);
  // Deep was added without a short name and is still found through the display name attribute. The
  // pointer is reused from lookup to lookup, so it holds Deep when the failing lookup below
  // starts; the null check after that shows that a miss leaves no stale node behind.
  EXPECT_EQ(docs->FindChild(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME, u"deep", found.Put()), BO_OK);
  EXPECT_EQ(docs->FindChild(ATTR_LONG_NAME, u"missing", found.Put()), ENGINE_E_NODE_NOT_FOUND);
  EXPECT_FALSE(found);
  EXPECT_NE(docs->ChildExists(u"DEEP"), 0u);
  EXPECT_EQ(docs->ChildExists(u"nothing"), 0u);

  // Children by index in the order they were added.
  InterfacePtr<ILayoutNode> first;
  ASSERT_EQ(docs->GetChild(0, first.Put()), BO_OK);
  EXPECT_EQ(Text(first.Get(), ATTR_LONG_NAME), u"Deep");
  // Docs has two children, at 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(docs->GetChild(2, first.Put()), BO_E_OUTOFRANGE);

  // The path given to the root has no leading backslash and may differ in case. The path read back
  // starts with a backslash and shows the names as they were stored, here b.bin rather than B.BIN.
  EXPECT_EQ(tree.root->FindChildByPath(u"Docs\\Deep\\B.BIN", found.Put()), BO_OK);
  EXPECT_EQ(Text(found.Get(), ATTR_LONG_LAYOUT_PATH_NAME), u"\\Docs\\Deep\\b.bin");
}

TEST(LayoutTree, PathNamesFollowTheCurrentNames) {
  Tree tree;
  auto docs = AddFolder(tree.root.Get(), u"Documents", u"DOCUME~1");
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(AddOffline(docs.Get(), u"Long name.txt", 1, file.Put(), u"LONGNA~1.TXT"), BO_OK);
  EXPECT_EQ(Text(file.Get(), ATTR_LONG_LAYOUT_PATH_NAME), u"\\Documents\\Long name.txt");
  // The short path takes the short name at each level, the folder's as well as the file's.
  EXPECT_EQ(Text(file.Get(), ATTR_SHORT_LAYOUT_PATH_NAME), u"\\DOCUME~1\\LONGNA~1.TXT");
  // This one is the path of the source, not the place in the layout, so the folder Documents does
  // not appear in it.
  EXPECT_EQ(Text(file.Get(), ATTR_LONG_PATH_NAME), u"Z:\\offline\\Long name.txt");
  // The root is level 0, Documents level 1 and the file level 2.
  EXPECT_EQ(file->GetLong(ATTR_NODE_LEVEL_IN_LAYOUT_TREE), 2u);

  // Only the folder is renamed and the file is not touched, so the next check fails if a node
  // keeps a path that was built before a parent's name changed.
  ASSERT_EQ(docs->SetString(ATTR_LONG_NAME, u"Papers"), BO_OK);
  EXPECT_EQ(Text(file.Get(), ATTR_LONG_LAYOUT_PATH_NAME), u"\\Papers\\Long name.txt");
  // The index follows the rename: the new name is found, the old one no longer.
  InterfacePtr<ILayoutNode> found;
  EXPECT_EQ(tree.root->FindChild(ATTR_LONG_NAME, u"papers", found.Put()), BO_OK);
  EXPECT_EQ(tree.root->FindChild(ATTR_LONG_NAME, u"Documents", found.Put()), ENGINE_E_NODE_NOT_FOUND);
}

TEST(LayoutTree, RemoveMoveAndRemoveAllKeepCountsTrue) {
  Tree tree;
  auto a = AddFolder(tree.root.Get(), u"A");
  auto b = AddFolder(tree.root.Get(), u"B");
  auto inner = AddFolder(a.Get(), u"Inner");
  for (const char16_t* name : {u"1", u"2", u"3"}) ASSERT_EQ(AddOffline(inner.Get(), name, 1), BO_OK);
  EXPECT_EQ(Files(tree), 3u);
  EXPECT_EQ(Folders(tree), 3u);

  // A folder cannot move into its own subtree; a move carries the subtree.
  EXPECT_EQ(a->Move(inner.Get()), ENGINE_E_NOT_IN_TREE);
  // Inner takes its three files along: the parents' child counts change from 1 and 0 to 0 and 1,
  // while the file count of the tree stays at 3.
  ASSERT_EQ(inner->Move(b.Get()), BO_OK);
  EXPECT_EQ(a->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 0u);
  EXPECT_EQ(b->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 1u);
  EXPECT_EQ(Text(inner.Get(), ATTR_LONG_LAYOUT_PATH_NAME), u"\\B\\Inner");
  EXPECT_EQ(Files(tree), 3u);

  // Removing a child renumbers the ones after it.
  InterfacePtr<ILayoutNode> second;
  // Index 1 is the file "2". Once it is gone, "3" moves from index 2 to index 1, which is checked
  // both through GetChild and through the node's own GetIndexInParent.
  ASSERT_EQ(inner->GetChild(1, second.Put()), BO_OK);
  ASSERT_EQ(second->Remove(), BO_OK);
  // The pointer still holds the node, so the second call reaches a live object that has no parent,
  // and it must report that instead of removing something else.
  EXPECT_EQ(second->Remove(), ENGINE_E_NOT_IN_TREE);
  InterfacePtr<ILayoutNode> third;
  ASSERT_EQ(inner->GetChild(1, third.Put()), BO_OK);
  // The start value 9 is no valid answer, so a call that succeeds without writing the index is
  // noticed.
  ULONG index = 9;
  EXPECT_EQ(third->GetIndexInParent(&index), BO_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(Text(third.Get(), ATTR_LONG_NAME), u"3");
  EXPECT_EQ(Files(tree), 2u);

  // A removed subtree leaves the counts and the name index.
  InterfacePtr<ILayoutNode> bNode(InterfacePtr<ILayoutNode>(static_cast<ILayoutNode*>(b.Get())));
  ASSERT_EQ(b->Remove(), BO_OK);
  // The two files left were in B\Inner, so removing B takes both off the count. B and Inner leave
  // the folder count too, and only A remains.
  EXPECT_EQ(Files(tree), 0u);
  EXPECT_EQ(Folders(tree), 1u);
  InterfacePtr<ILayoutNode> found;
  EXPECT_EQ(tree.root->FindChild(ATTR_LONG_NAME, u"B", found.Put()), ENGINE_E_NODE_NOT_FOUND);
  // The removed folder is still a usable object.
  EXPECT_EQ(b->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 1u);

  ASSERT_EQ(tree.root->RemoveAllChildren(), BO_OK);
  EXPECT_EQ(Folders(tree), 0u);
  EXPECT_EQ(tree.root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), 0u);
}

TEST(LayoutTree, CopiesCarryAttributesAndSubtreesAcrossTrees) {
  Tree source, target;
  auto folder = AddFolder(source.root.Get(), u"Music", u"MUSIC");
  InterfacePtr<ILayoutNode> song;
  ASSERT_EQ(AddOffline(folder.Get(), u"song.flac", 123456, song.Put()), BO_OK);
  ASSERT_EQ(song->SetLong(0x12600003, 42), BO_OK);            // a private id
  ASSERT_EQ(song->SetString(0x14600007, u"D:\\src"), BO_OK);  // a private string

  InterfacePtr<ILayoutNode> copy;
  // Adding an existing node makes a deep copy and leaves the source where it was: each tree then
  // counts one file, and the song found in the target is a different object with the same values,
  // including those under private ids.
  ASSERT_EQ(target.root->AddExistingNode(static_cast<ILayoutNode*>(folder.Get()), copy.Put()), BO_OK);
  EXPECT_EQ(Files(target), 1u);
  EXPECT_EQ(Folders(target), 1u);
  EXPECT_EQ(Files(source), 1u);
  InterfacePtr<ILayoutNode> copiedSong;
  ASSERT_EQ(target.root->FindChildByPath(u"Music\\song.flac", copiedSong.Put()), BO_OK);
  EXPECT_NE(copiedSong.Get(), song.Get());
  EXPECT_EQ(copiedSong->GetLong(0x12600003), 42u);
  EXPECT_EQ(Text(copiedSong.Get(), 0x14600007), u"D:\\src");
  EXPECT_EQ(copiedSong->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 123456u);
  EXPECT_EQ(Text(copy.Get(), ATTR_SHORT_NAME), u"MUSIC");

  // A second copy of the same name is a duplicate; a folder cannot hold a copy of itself.
  EXPECT_EQ(target.root->AddExistingNode(static_cast<ILayoutNode*>(folder.Get()), copy.Put()), ENGINE_E_DUPLICATE_NAME);
  // The code is the same one that Move gives for a folder put into its own subtree. Without this
  // refusal a copy would have to contain itself.
  EXPECT_EQ(folder->AddExistingNode(static_cast<ILayoutNode*>(folder.Get()), copy.Put()), ENGINE_E_NOT_IN_TREE);
}

TEST(LayoutTree, DuplicateNameAndFilterChecks) {
  Tree tree;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"same.txt", 1), BO_OK);
  EXPECT_EQ(AddOffline(tree.root.Get(), u"SAME.TXT", 1), ENGINE_E_DUPLICATE_NAME);
  // Files and folders share one set of names within a parent, so the file same.txt also blocks a
  // folder of that name. The null pointer says that the caller does not want the new node.
  EXPECT_EQ(tree.root->AddSingleFolder(u"same.txt", u"", nullptr), ENGINE_E_DUPLICATE_NAME);
  // With duplicate checking off (as the loaders do around a load) the add goes through.
  tree.fileSystem->SetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT, false);
  EXPECT_EQ(AddOffline(tree.root.Get(), u"same.txt", 1), BO_OK);
  // The root now holds two entries called same.txt. Checking is switched on again so that the adds
  // below run under the usual rule.
  tree.fileSystem->SetBool(ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT, true);

  tree.fileSystem->SetBool(ATTR_ENABLES_NAME_CHECKING_WITH_FILE_SYSTEM_FOR_ADDSINGLEFILE_FOLDER, true);
  EXPECT_EQ(tree.root->AddSingleFolder(u"bad:name", u"", nullptr), ENGINE_E_INVALID_NAME);
  // The two dots contain no forbidden character, unlike the colon above; the name as a whole is
  // what gets refused.
  EXPECT_EQ(tree.root->AddSingleFolder(u"..", u"", nullptr), ENGINE_E_INVALID_NAME);

  struct FilterCase {
    std::vector<const char16_t*> include, exclude;
    const char16_t* name;
    bool added;
  };
  // An exclude pattern wins over an include pattern, as a.tmp shows. Patterns ignore case, so
  // .flac lets song.FLAC in, and .* also takes README, which has no extension. A pattern such as
  // ~* is matched against the start of the name.
  const FilterCase cases[] = {
      {{u".*"}, {u".tmp"}, u"a.tmp", false},
      {{u".*"}, {u".tmp"}, u"a.TXT", true},
      {{u".*"}, {u"~*"}, u"~lock", false},
      {{u".mp3", u".flac"}, {}, u"song.FLAC", true},
      {{u".mp3", u".flac"}, {}, u"notes.txt", false},
      {{u".*"}, {}, u"README", true},
  };
  tree.fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, true);
  int n = 0;
  for (const auto& c : cases) {
    // Each case starts from cleared lists, so that no pattern of the case before can decide the
    // result.
    tree.fileSystem->ClearPatterns();
    tree.fileSystem->SetIncludePatterns(static_cast<ULONG>(c.include.size()), c.include.data());
    tree.fileSystem->SetExcludePatterns(static_cast<ULONG>(c.exclude.size()), c.exclude.data());
    // Each case gets a folder of its own, case0 to case5. AddFolder expects success even where
    // only .mp3 and .flac are included, so the patterns must not apply to folder names. The
    // counter is raised here, so the number printed on a failure is one higher than the digit in
    // the folder's name.
    auto folder = AddFolder(tree.root.Get(), (u"case" + std::u16string(1, char16_t(u'0' + n++))).c_str());
    HRESULT hr = AddOffline(folder.Get(), c.name, 1);
    EXPECT_EQ(hr, c.added ? BO_OK : ENGINE_E_FILTERED) << n;
  }
  // Size limits, as the two halves of a 64-bit byte count.
  tree.fileSystem->ClearPatterns();
  // Together the halves give a limit of 1000 bytes. The limit itself still fits: 1000 is added and
  // 1001 is filtered.
  tree.fileSystem->SetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_HIGH_WORD, 0);
  tree.fileSystem->SetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_LOW_WORD, 1000);
  auto sized = AddFolder(tree.root.Get(), u"sized");
  EXPECT_EQ(AddOffline(sized.Get(), u"big.bin", 1001), ENGINE_E_FILTERED);
  EXPECT_EQ(AddOffline(sized.Get(), u"fits.bin", 1000), BO_OK);
  tree.fileSystem->SetLong(ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_LOW_WORD, 0);
  // Hidden and system files are left out by attribute when asked.
  tree.fileSystem->ClearPatterns();
  tree.fileSystem->SetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES, plat::FILE_ATTRIBUTE_HIDDEN);
  EngineFindData hidden = FindData(u"secret", 1, 0, u"", plat::FILE_ATTRIBUTE_HIDDEN);
  // The folder reads the record through this pointer during AddSingleFile, so the record has to
  // stay alive until that call returns. The path does not exist on disk; the result "filtered"
  // instead of "source missing" shows that the record was used.
  tree.root->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &hidden);
  EXPECT_EQ(tree.root->AddSingleFile(u"Z:\\x\\secret", u"", u"", nullptr), ENGINE_E_FILTERED);
}

TEST(LayoutTree, NameRulesAndTheCommonFileTime) {
  Tree tree;
  // Both variables start with values that differ from the expected answers, so the checks only
  // pass if the call writes them. With no time set, the file system reports that there is no
  // common one.
  BOOL same = 1;
  ULONGLONG time = 9;
  ASSERT_EQ(tree.fileSystem->GetCommonFileTime(&same, &time), BO_OK);
  EXPECT_EQ(same, 0);
  tree.fileSystem->SetLong(ATTR_FILETIME_HIGH_DWORD, 0x01D9);
  tree.fileSystem->SetLong(ATTR_FILETIME_LOW_DWORD, 0x1234);
  ASSERT_EQ(tree.fileSystem->GetCommonFileTime(&same, &time), BO_OK);
  EXPECT_EQ(same, 1);
  // The high half 0x01D9 moves up by 32 bits and the low half 0x1234 fills the rest.
  EXPECT_EQ(time, 0x000001D900001234ull);
  EXPECT_TRUE(tree.fileSystem->IsValidName(u"Report 2024.txt", 0));
  EXPECT_FALSE(tree.fileSystem->IsValidName(u"a?b", 0));
  EXPECT_FALSE(tree.fileSystem->IsValidName(u"", 0));
  EXPECT_FALSE(tree.fileSystem->IsValidName(std::u16string(256, u'x').c_str(), 0));
  char16_t* valid = nullptr;
  // Each forbidden character becomes one underscore, so the length stays the same and the result
  // passes IsValidName. The engine allocates the string, and it goes back through the file
  // system's Free.
  ASSERT_EQ(tree.fileSystem->MakeValidName(u"a?b|c", 0, &valid), BO_OK);
  EXPECT_EQ(std::u16string(valid), u"a_b_c");
  EXPECT_TRUE(tree.fileSystem->IsValidName(valid, 0));
  tree.fileSystem->Free(valid);
}

TEST(LayoutTree, AddingFromDiskReadsTheSource) {
  Tree tree;
  // A missing source is refused rather than added empty.
  EXPECT_EQ(tree.root->AddSingleFile(u"Z:\\no\\such\\file.bin", u"file.bin", u"", nullptr), ENGINE_E_SOURCE_MISSING);
  EXPECT_EQ(Files(tree), 0u);

  // A name in another case finds the source that is there; a source on a disc is read too.
  tmtest::ScratchFolder scratch{"layout-source"};
  // The stream is a temporary and closes at the end of this statement, so the five bytes are on
  // disk before the add below reads the size.
  std::ofstream(scratch / "Song.WAV", std::ios::binary) << "12345";
  InterfacePtr<ILayoutNode> host;
  ASSERT_EQ(tree.root->AddSingleFile(plat::ToWindowsPath(scratch / "song.wav").c_str(), u"song.wav", u"", host.Put()), BO_OK);
  EXPECT_EQ(host->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 5u);
  // The time comes from the file just written and differs from run to run, so only its presence is
  // checked.
  EXPECT_NE(host->GetLongLong(ATTR_FILETIME_64_BIT), 0u);
  // The image is mounted as drive R for the rest of the test. Its one file holds "disc notes",
  // which is the 10 bytes expected below.
  tmtest::ScopedOpticalImage disc(u'R', scratch / "optical", {{"DOCS/NOTES.TXT", "disc notes"}});
  ASSERT_TRUE(disc.Loaded());
  InterfacePtr<ILayoutNode> onDisc;
  ASSERT_EQ(tree.root->AddSingleFile(u"R:\\docs\\notes.txt", u"notes.txt", u"", onDisc.Put()), BO_OK);
  EXPECT_EQ(onDisc->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 10u);
  EXPECT_EQ(onDisc->GetLong(ATTR_ATTRIBUTES) & plat::FILE_ATTRIBUTE_READONLY, plat::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Files(tree), 2u);
}

TEST(LayoutTree, NameIndexStaysTrueThroughGrowthRemovalsRenamesAndMoves) {
  // Enough names that the index grows many times over, then removals, renames and moves that
  // leave marked slots behind, and adds that take such slots again.
  Tree tree;
  auto a = AddFolder(tree.root.Get(), u"A");
  auto b = AddFolder(tree.root.Get(), u"B");
  constexpr int kFiles = 3000;
  auto name = [](int i) { return u"file" + plat::Utf8ToUtf16(std::to_string(i)) + u".txt"; };
  auto shortName = [](int i) { return u"F" + plat::Utf8ToUtf16(std::to_string(i)) + u".TXT"; };
  std::vector<InterfacePtr<ILayoutNode>> files(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(AddOffline(a.Get(), name(i).c_str(), 1, files[i].Put(), shortName(i).c_str()), BO_OK);
  }
  // This enum is the test's own record of where each file should be. The lookups further down
  // compare the tree with it.
  enum Where { kInA, kRenamedInA, kInB, kGone };
  std::vector<Where> where(kFiles, kInA);
  // The first rule that matches decides. File 15 is removed although 5 divides it too, file 35 is
  // renamed and not moved, and file 7 moves to B. Numbers that none of the three divides stay as
  // they are.
  for (int i = 0; i < kFiles; ++i) {
    if (i % 3 == 0) {
      ASSERT_EQ(files[i]->Remove(), BO_OK);
      where[i] = kGone;
    } else if (i % 5 == 0) {
      ASSERT_EQ(files[i]->SetString(ATTR_LONG_NAME, (u"renamed" + name(i)).c_str()), BO_OK);
      where[i] = kRenamedInA;
    } else if (i % 7 == 0) {
      ASSERT_EQ(files[i]->Move(b.Get()), BO_OK);
      where[i] = kInB;
    }
  }
  // A removed name is free again, in its folder only; every sixth one comes back.
  for (int i = 0; i < kFiles; i += 6) {
    // Half of the removed files return: 0, 6, 12 and so on, while 3, 9, 15 stay gone. Put replaces
    // the old removed node in the vector with the new one, so later comparisons look for the new
    // object.
    ASSERT_EQ(AddOffline(a.Get(), name(i).c_str(), 2, files[i].Put(), shortName(i).c_str()), BO_OK);
    where[i] = kInA;
  }
  struct Lookup {
    const char* what;
    IFolderNode* folder;
    ULONG attribute;
    std::function<std::u16string(int)> text;
    Where wanted;
  };
  auto upper = [&](int i) { return plat::ToUpper(name(i)); };
  auto renamed = [&](int i) { return u"RENAMED" + name(i); };
  const Lookup lookups[] = {
      {"long name in A", a.Get(), ATTR_LONG_NAME, upper, kInA},
      {"short name in A", a.Get(), ATTR_SHORT_NAME, shortName, kInA},
      {"new name in A", a.Get(), ATTR_LONG_NAME, renamed, kRenamedInA},
      {"long name in B", b.Get(), ATTR_LONG_NAME, upper, kInB},
      {"short name in B", b.Get(), ATTR_SHORT_NAME, shortName, kInB},
  };
  // Each lookup runs over every number, not just those it should find. File 7, for example, must
  // be found in B by both names and must be missing from A, which catches index entries left
  // behind by a move.
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.what);
    for (int i = 0; i < kFiles; ++i) {
      InterfacePtr<ILayoutNode> found;
      const HRESULT hr = lookup.folder->FindChild(lookup.attribute, lookup.text(i).c_str(), found.Put());
      if (where[i] == lookup.wanted) {
        ASSERT_EQ(hr, BO_OK) << i;
        EXPECT_EQ(found.Get(), files[i].Get()) << i;
      } else if (!(lookup.wanted == kInA && lookup.attribute == ATTR_SHORT_NAME && where[i] == kRenamedInA)) {
        // (a renamed file keeps its short name)
        EXPECT_EQ(hr, ENGINE_E_NODE_NOT_FOUND) << i;
      }
    }
  }
  // Every live name is refused a second time in its folder, whatever its case.
  for (int i = 0; i < kFiles; ++i) {
    IFolderNode* folder = where[i] == kInB ? b.Get() : a.Get();
    const std::u16string taken = where[i] == kRenamedInA ? renamed(i) : upper(i);
    // For a file that is gone, such as 3, the name must be free, so the add succeeds. For the
    // others the name is tried in the folder that now holds them, and for renamed files it is the
    // new name.
    const HRESULT hr = AddOffline(folder, taken.c_str(), 1);
    EXPECT_EQ(hr, where[i] == kGone ? BO_OK : ENGINE_E_DUPLICATE_NAME) << i;
  }
}

TEST(LayoutTree, NodesThatOutliveTheTreeKeepTheirChildrenFindable) {
  // The root's release takes a tree down as a whole; what is still held elsewhere (a folder,
  // a file, a folder removed earlier) keeps the names below it: found by long and short name,
  // a second one refused, new ones taken and removed ones gone again.
  struct Case {
    const char* what;
    std::vector<std::u16string> held;  // paths from the root
    std::u16string removedFirst;       // removed (and held) before the release; empty: none
  };
  const Case cases[] = {
      {"nothing held", {}, u""},
      {"a folder two levels down", {u"A\\B"}, u""},
      {"a folder of the root", {u"A"}, u""},
      {"a file only", {u"C\\c3.txt"}, u""},
      {"folders in two branches and a file", {u"A\\B", u"C", u"A\\a1.txt"}, u""},
      {"a folder inside a held folder", {u"A", u"A\\B"}, u""},
      {"a folder removed before", {}, u"C"},
      {"a folder removed before and one held", {u"A\\B"}, u"C"},
  };
  constexpr int kFiles = 40;
  auto name = [](char16_t folder, int i) {
    return std::u16string(1, folder) + plat::Utf8ToUtf16(std::to_string(i)) + u".txt";
  };
  auto shortName = [](char16_t folder, int i) {
    return u"S" + std::u16string(1, folder) + plat::Utf8ToUtf16(std::to_string(i)) + u".TXT";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tree lives on the heap so that the test can release it at a chosen moment while other
    // nodes are still held.
    auto tree = std::make_unique<Tree>();
    auto a = AddFolder(tree->root.Get(), u"A");
    auto b = AddFolder(a.Get(), u"B");
    auto cFolder = AddFolder(tree->root.Get(), u"C");
    // These are plain pointers without a reference, valid while a, b and cFolder hold the folders.
    // They are used only to fill the folders before those are let go.
    const std::pair<IFolderNode*, char16_t> folders[] = {{a.Get(), u'a'}, {b.Get(), u'b'}, {cFolder.Get(), u'c'}};
    for (const auto& [folder, letter] : folders) {
      for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(AddOffline(folder, name(letter, i), 1, nullptr, shortName(letter, i)), BO_OK);
      }
    }
    std::vector<InterfacePtr<ILayoutNode>> held;
    for (const std::u16string& path : c.held) {
      InterfacePtr<ILayoutNode> node;
      ASSERT_EQ(tree->root->FindChildByPath(path.c_str(), node.Put()), BO_OK);
      held.push_back(std::move(node));
    }
    if (!c.removedFirst.empty()) {
      InterfacePtr<ILayoutNode> node;
      ASSERT_EQ(tree->root->FindChildByPath(c.removedFirst.c_str(), node.Put()), BO_OK);
      ASSERT_EQ(node->Remove(), BO_OK);
      held.push_back(std::move(node));
    }
    // The test's own references must go before the tree does. Otherwise all three folders would
    // stay alive in every case, and only the nodes in held are meant to survive.
    a = nullptr;
    b = nullptr;
    cFolder = nullptr;
    tree.reset();
    for (const InterfacePtr<ILayoutNode>& node : held) {
      const std::u16string nodeName = Text(node.Get(), ATTR_LONG_NAME);
      SCOPED_TRACE(plat::Utf16ToUtf8(nodeName));
      if (node->GetLong(ATTR_NODE_TYPE) != kNodeTypeFolder) {
        EXPECT_EQ(node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 1u);
        continue;
      }
      InterfacePtr<IFolderNode> folder;
      ASSERT_EQ(folder.QueryFrom(node.Get()), BO_OK);
      // The folder's name gives the letter its files start with: C becomes c, so the files looked
      // for are c0.txt to c39.txt.
      const char16_t letter = static_cast<char16_t>(plat::ToUpper(nodeName)[0] - u'A' + u'a');
      for (int i = 0; i < kFiles; ++i) {
        InterfacePtr<ILayoutNode> found;
        ASSERT_EQ(folder->FindChild(ATTR_LONG_NAME, plat::ToUpper(name(letter, i)).c_str(), found.Put()), BO_OK) << i;
        EXPECT_EQ(Text(found.Get(), ATTR_LONG_NAME), name(letter, i));
        InterfacePtr<ILayoutNode> byShort;
        ASSERT_EQ(folder->FindChild(ATTR_SHORT_NAME, shortName(letter, i).c_str(), byShort.Put()), BO_OK) << i;
        EXPECT_EQ(byShort.Get(), found.Get());
        EXPECT_EQ(AddOffline(folder.Get(), name(letter, i), 2), ENGINE_E_DUPLICATE_NAME) << i;
        // Every fourth name is removed, looked up in vain and added again, which shows that the
        // index of a folder without its tree still takes changes. File b7.txt is not among them,
        // so the check through A further down can rely on it.
        if (i % 4 == 0) {
          ASSERT_EQ(found->Remove(), BO_OK);
          EXPECT_EQ(folder->FindChild(ATTR_LONG_NAME, name(letter, i).c_str(), found.Put()), ENGINE_E_NODE_NOT_FOUND);
          EXPECT_EQ(AddOffline(folder.Get(), name(letter, i), 3), BO_OK) << i;
        }
      }
      InterfacePtr<ILayoutNode> added;
      ASSERT_EQ(AddOffline(folder.Get(), u"new.txt", 4, added.Put()), BO_OK);
      InterfacePtr<ILayoutNode> found;
      EXPECT_EQ(folder->FindChild(ATTR_LONG_NAME, u"NEW.TXT", found.Put()), BO_OK);
      EXPECT_EQ(found.Get(), added.Get());
      // Only A has a folder below it. B must be reachable through A even in the case where the
      // test holds A alone.
      if (letter == u'a') {
        // The folder below a held folder came through with its own names.
        ASSERT_EQ(folder->FindChildByPath(u"B\\b7.txt", found.Put()), BO_OK);
        EXPECT_EQ(Text(found.Get(), ATTR_SHORT_NAME), shortName(u'b', 7));
      }
    }
  }
}

TEST(LayoutTree, ConcurrentAddsKeepCountsAndIndexWhole) {
  Tree tree;
  auto shared = AddFolder(tree.root.Get(), u"shared");
  constexpr int kThreads = 8, kFiles = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while threads start. The
    // rest is captured by reference, which works because the threads are joined before those
    // variables go out of scope.
    threads.emplace_back([&, t] {
      std::u16string prefix = u"t" + std::u16string(1, char16_t(u'a' + t));
      InterfacePtr<IFolderNode> own;
      tree.root->AddSingleFolder(prefix.c_str(), u"", own.Put());
      for (int i = 0; i < kFiles; ++i) {
        // The two letters make the name unique within a thread: 0 gives AA, 1 gives BA, 26 gives
        // AB and 199 gives RH. The prefix, ta to th, keeps the threads apart in the shared folder.
        std::u16string name = prefix + u"_" + std::u16string(1, char16_t(u'A' + i % 26)) +
                              std::u16string(1, char16_t(u'A' + i / 26));
        EngineFindData data = FindData(name, 1);
        // The find-data pointer is the folder's, so each thread adds to its own folder that
        // way and to the shared one by copying.
        own->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
        InterfacePtr<ILayoutNode> file;
        // No name is passed here, so the file takes the one in the record. A failed ASSERT ends
        // only this thread's function, and the totals below would then be short as well.
        ASSERT_EQ(own->AddSingleFile(u"Z:\\x", u"", u"", file.Put()), BO_OK);
        ASSERT_EQ(shared->AddExistingNode(file.Get(), nullptr), BO_OK);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each file exists twice, once in the thread's folder and once as a copy in the shared one: 2 *
  // 8 * 200 = 3200. The folders are the eight own ones and the shared one.
  EXPECT_EQ(Files(tree), static_cast<ULONG>(2 * kThreads * kFiles));
  EXPECT_EQ(Folders(tree), static_cast<ULONG>(kThreads + 1));
  EXPECT_EQ(shared->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER), static_cast<ULONG>(kThreads * kFiles));
  InterfacePtr<ILayoutNode> found;
  // This is file 1 of the third thread, stored as tc_BA.
  EXPECT_EQ(shared->FindChild(ATTR_LONG_NAME, u"TC_BA", found.Put()), BO_OK);
}

TEST(LayoutTree, OverheadEstimateGrowsWithTheTree) {
  Tree tree;
  ULONG empty = tree.fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT);
  // Even a tree without files needs some space. The test pins no exact figure, only that this is
  // above zero and that 200 long names raise it.
  EXPECT_GT(empty, 0u);
  for (int i = 0; i < 200; ++i) {
    std::u16string name = u"a rather long file name number " + std::u16string(1, char16_t(u'A' + i % 26)) +
                          std::u16string(1, char16_t(u'A' + i / 26));
    ASSERT_EQ(AddOffline(tree.root.Get(), name, 1), BO_OK);
  }
  EXPECT_GT(tree.fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT), empty);
  // A value set by a caller is kept.
  tree.fileSystem->SetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT, 77);
  // After the set, the attribute gives back 77 although the 200 files are still there, so the
  // estimate no longer replaces it.
  EXPECT_EQ(tree.fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT), 77u);
}

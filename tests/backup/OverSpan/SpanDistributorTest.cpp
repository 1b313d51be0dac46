// The span distributor over engine data projects of the engine stand-in (linked statically),
// driven the way the feature run drives it: a folder is charged before it is created on the
// stack's top, a file is placed, then copied (or its fragment copied) into the top folder.
#include "overspan/SpanDistributor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "support/LayoutTreeBuilder.h"

namespace {

// The tests give their capacities as room plus the reserves, so the host must report this same
// value as its reserve.
constexpr ULONG kReserve = kSpanBaseReserve;
constexpr ULONGLONG kBlock = kDataBlockBytes;

// The feature container's side: per-disc projects made fresh, a scripted failure of the n-th.
class FakeSpanHost : public ISpanHost {
 public:
  ULONG flags = 0;
  ULONG reserve = kReserve;
  // Call 1 is the first disc made by Span::Start, so a value of 2 fails the first additional disc
  // that the distributor asks for.
  int failDiscAt = 0;  // the n-th CreateDiscProject call fails (0: none)
  int discCalls = 0;
  int cryptNames = 0;
  // Filled in order of creation, so index i is disc number i + 1.
  std::vector<InterfacePtr<IProjectEngine>> discs;

  ULONG SpanFeatureFlags() override { return flags; }
  ULONG SpanDiscReserve() override { return reserve; }
  // The counter rises before the comparison, so a failed call counts too and 0 can match no call.
  // Only a successfully made project enters discs, so its size is the number of discs that exist.
  HRESULT CreateDiscProject(IProjectEngine** out) override {
    if (++discCalls == failDiscAt) return BO_E_OUTOFMEMORY;
    HRESULT hr = OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, out);
    if (hr == BO_OK) discs.emplace_back(*out);
    return hr;
  }
  // Scratch projects go uncounted and unrecorded, which keeps discs and failDiscAt about real
  // discs only.
  HRESULT CreateScratchProject(IProjectEngine** out) override {
    return OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, out);
  }
  HRESULT UseCachedSource(ILayoutNode*, ILayoutNode*) override { return BO_OK; }
  // Counts the calls so that a test can tell one name per file from one per segment.
  HRESULT SetCryptName(ILayoutNode*, ULONG) override {
    ++cryptNames;
    return BO_OK;
  }
};

// A layout with its source tree, a first disc, and a distribution over capacity.
struct Span {
  tmtest::LayoutTree layout;
  FakeSpanHost host;
  std::unique_ptr<CSpanDistributor> distributor;
  SpanFolderStack stack;

  // The layout's overhead is chosen so that the share is exactly share blocks per node.
  // With an overhead given, the share is whatever it gives (a fraction included).
  void Start(ULONG room, ULONG share, ULONG flags = 0, ULONG overhead = 0) {
    host.flags = flags;
    layout.fileSystem->SetString(ATTR_VOLUME_LABEL, u"BACKUP");
    // An overhead of 0 means that none was given, and share decides instead.
    if (overhead) {
      InterfacePtr<IAttributeContainer>(layout.project)->SetLong(AttrCachedOverhead, overhead);
    } else {
      SetShare(share);
    }
    InterfacePtr<IProjectEngine> first;
    ASSERT_EQ(host.CreateDiscProject(first.Put()), BO_OK);
    distributor = std::make_unique<CSpanDistributor>(&host, layout.project.Get());
    ASSERT_EQ(distributor->SpanDistribute(first.Get(), room + kReserve + kSpanFixedReserve), BO_OK);
    // The stack starts with the first disc's root alone; tests push the folders they create on top
    // of it.
    stack = {RootOf(first.Get())};
  }
  // Searches for the overhead by trial: it stores 0, 1, 2 and so on in the project and asks
  // ComputeOverheadShare what each gives, until the share is exactly the wanted blocks with no
  // fraction. The accepted overhead stays stored in the project.
  void SetShare(ULONG share) {
    InterfacePtr<IAttributeContainer> project(layout.project);
    const ULONG nodes = layout.fileSystem->GetLong(ATTR_FILE_COUNT) + layout.fileSystem->GetLong(ATTR_FOLDER_COUNT);
    for (ULONG overhead = 0; overhead < 1000000; ++overhead) {
      project->SetLong(AttrCachedOverhead, overhead);
      const OverheadShare found = ComputeOverheadShare(project.Get(), layout.fileSystem.Get());
      // For a share of 0 over a layout with nodes only an overhead of 0 is accepted, so that no
      // overhead is left over.
      if (found.blocks == share && found.fraction == 0.0 && (share != 0 || nodes == 0 || overhead == 0)) return;
      // Once the blocks pass the wanted share, a larger overhead is taken to be of no use, and the
      // search ends in the failure below.
      if (found.blocks > share) break;
    }
    FAIL() << "no overhead gives a share of " << share << " over " << nodes << " nodes";
  }
  // The root is reached through the project's engine object, which is queried for its file system
  // interface first.
  static InterfacePtr<IFolderNode> RootOf(IProjectEngine* project) {
    InterfacePtr<IBoUnknown> object;
    project->GetEngineObject(object.Put());
    InterfacePtr<IFileSystemObject> fileSystem(object);
    InterfacePtr<IFolderNode> root;
    fileSystem->GetRootFolder(root.Put());
    return root;
  }
  // A source file of blocks x 2048 bytes (+ extra) in the layout's root.
  InterfacePtr<ILayoutNode> Source(const std::u16string& name, ULONGLONG bytes) {
    InterfacePtr<ILayoutNode> file;
    EXPECT_EQ(tmtest::AddOffline(layout.root.Get(), name, bytes, file.Put()), BO_OK);
    return file;
  }
  // Places a file and copies it, or its fragment, into the stack's top folder.
  HRESULT Place(ILayoutNode* file, ULONG index = 0) {
    InterfacePtr<ILayoutNode> fragment;
    HRESULT hr = distributor->SpanFile(file, stack, fragment.Put(), index);
    if (hr != BO_OK) return hr;
    InterfacePtr<ILayoutNode> copy;
    return stack.back()->AddExistingNode(fragment ? fragment.Get() : file, copy.Put());
  }
  // Compares the root at the bottom of the stack with the root of each disc by pointer. The result
  // counts from 1, and 0 means that the stack stands on none of them.
  ULONG DiscOfStack() {
    for (size_t i = 0; i < host.discs.size(); ++i)
      if (RootOf(host.discs[i].Get()).Get() == stack.front().Get()) return ULONG(i + 1);
    return 0;
  }
};

struct Piece {
  ULONG disc;
  ULONG fragment;
  ULONG offset;
  ULONGLONG bytes;
};

// Every file node on every disc, by its source path, with the part of the source it holds.
void CollectPieces(IFolderNode* folder, ULONG disc, std::map<std::u16string, std::vector<Piece>>& pieces,
                   ULONG* files) {
  ULONG index = 0;
  for (;;) {
    InterfacePtr<ILayoutNode> child;
    // A failed call and a null child both end the walk of this folder.
    if (folder->GetChild(index++, child.Put()) != BO_OK || !child) break;
    // A child counts as a folder when it answers to the folder interface. Folders are descended
    // into but not counted in files.
    InterfacePtr<IFolderNode> sub(child);
    if (sub) {
      CollectPieces(sub.Get(), disc, pieces, files);
      continue;
    }
    ++*files;
    const ULONG fragment = child->GetLong(ATTR_FILE_FRAGMENT_NUMBER);
    // Nodes without a source path share the key "?", so pieces of different files would then be
    // grouped together.
    const std::u16string source = ReadString(child.Get(), ATTR_LONG_PATH_NAME).value_or(u"?");
    pieces[source].push_back({disc, fragment, child->GetLong(ATTR_ADDRESS_IN_BLOCKS),
                              child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)});
  }
}

// A room of 6,000 less the share of 3 leaves 5,997 blocks for data on disc 1, and the remaining
// 10,000 - 5,997 = 4,003 go to disc 2.
TEST(SpanDistributor, SplitsAFileAtTheRoomOfTheCurrentDisc) {
  Span span;
  auto file = span.Source(u"big.dat", 10000 * kBlock);
  span.Start(6000, 3);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  ASSERT_EQ(span.host.discs.size(), 2u);
  std::map<std::u16string, std::vector<Piece>> pieces;
  ULONG files = 0;
  for (ULONG d = 0; d < 2; ++d) CollectPieces(Span::RootOf(span.host.discs[d].Get()).Get(), d + 1, pieces, &files);
  // The layout has one file, so the first map entry holds both of its parts, in disc order because
  // the discs were collected in that order.
  const auto& parts = pieces.begin()->second;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].disc, 1u);
  EXPECT_EQ(parts[0].fragment, 1u);
  EXPECT_EQ(parts[0].offset, 0u);
  EXPECT_EQ(parts[0].bytes, 5997 * kBlock);
  EXPECT_EQ(parts[1].disc, 2u);
  EXPECT_EQ(parts[1].fragment, 2u);
  // The offset is in blocks, not bytes, and equals the length of the first part.
  EXPECT_EQ(parts[1].offset, 5997u);
  EXPECT_EQ(parts[1].bytes, 4003 * kBlock);
  ASSERT_EQ(span.distributor->SpanRecords().size(), 1u);
  const auto& record = span.distributor->SpanRecords()[0];
  EXPECT_EQ(record.segmentSizes, (std::vector<ULONGLONG>{5997 * kBlock, 4003 * kBlock}));
  EXPECT_EQ(record.firstDisc, 1u);
  EXPECT_EQ(record.lastDisc, 2u);
  EXPECT_EQ(record.targetName, u"big.dat");
  // For a split file the reported disc is the one where it begins, although its last segment lies
  // on disc 2.
  EXPECT_EQ(span.distributor->CurrentDisc(), 1u);
}

// The first file takes 3,997 + 3 = 4,000 of the 6,000 blocks. The 2,000 left cannot hold the
// second file's 3,000 + 3, and the test expects it to go to disc 2 in one piece instead of being
// cut.
TEST(SpanDistributor, AFileMovedWholeIsNoSplitFile) {
  Span span;
  auto first = span.Source(u"first.dat", 3997 * kBlock);
  auto second = span.Source(u"second.dat", 3000 * kBlock);
  span.Start(6000, 3);
  ASSERT_EQ(span.Place(first.Get()), BO_OK);
  InterfacePtr<ILayoutNode> fragment;
  // Called directly instead of through Place, because the test needs the fragment node that Place
  // keeps to itself.
  ASSERT_EQ(span.distributor->SpanFile(second.Get(), span.stack, fragment.Put(), 1), BO_OK);
  ASSERT_TRUE(fragment);
  // A file moved whole still comes back as a fragment node, but with number 0, offset 0 and its
  // full size. Parts of a split file are numbered from 1.
  EXPECT_EQ(fragment->GetLong(ATTR_FILE_FRAGMENT_NUMBER), 0u);
  EXPECT_EQ(fragment->GetLong(ATTR_ADDRESS_IN_BLOCKS), 0u);
  EXPECT_EQ(fragment->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 3000 * kBlock);
  EXPECT_TRUE(span.distributor->SpanRecords().empty());
  // The file's disc is the one it landed on.
  EXPECT_EQ(span.distributor->CurrentDisc(), 2u);
  EXPECT_EQ(span.DiscOfStack(), 2u);
}

// Two full discs take 2 x 5,997 = 11,994 blocks, which leaves 3,006 blocks and the odd 5 bytes.
// Offsets are counted in blocks, so the odd bytes can only stand in the last segment.
TEST(SpanDistributor, AFileOverSeveralDiscsHasWholeBlocksButTheLast) {
  Span span;
  auto file = span.Source(u"huge.dat", 15000 * kBlock + 5);
  span.Start(6000, 3);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  ASSERT_EQ(span.distributor->SpanRecords().size(), 1u);
  const auto& record = span.distributor->SpanRecords()[0];
  EXPECT_EQ(record.segmentSizes, (std::vector<ULONGLONG>{5997 * kBlock, 5997 * kBlock, 3006 * kBlock + 5}));
  EXPECT_EQ(record.firstDisc, 1u);
  EXPECT_EQ(record.lastDisc, 3u);
}

TEST(SpanDistributor, EncipheredSegmentsKeepRoomForTheirHead) {
  Span span;
  auto file = span.Source(u"secret.dat", 10000 * kBlock);
  span.Start(6000, 3, kFeatureEncrypt);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  const auto& record = span.distributor->SpanRecords().at(0);
  // 5,997 blocks of room: 5,996 of data and one for the 1,280-byte head.
  EXPECT_EQ(record.segmentSizes, (std::vector<ULONGLONG>{5996 * kBlock, 4004 * kBlock}));
  // The name is set once for the file, although it has two segments.
  EXPECT_EQ(span.host.cryptNames, 1);
}

TEST(SpanDistributor, NoSplitFillsTheFirstOpenDiscWithRoomAndChargesANewOne) {
  Span span;
  const ULONGLONG sizes[] = {4000, 3000, 4000, 2000};
  std::vector<InterfacePtr<ILayoutNode>> files;
  for (size_t i = 0; i < std::size(sizes); ++i)
    files.push_back(span.Source(tmtest::GridFileName(ULONG(i)), sizes[i] * kBlock));
  span.Start(6000, 3, kFeatureNoSplit);
  std::vector<ULONG> discs;
  for (auto& file : files) {
    ASSERT_EQ(span.Place(file.Get()), BO_OK);
    // With no split the current disc can go back to a lower number, so it is noted after each
    // placement.
    discs.push_back(span.distributor->CurrentDisc());
  }
  // 4,000 leaves 1,997 (closed); 3,000 opens disc 2 (2,997 left); the second 4,000 does not fit
  // there and opens disc 3; 2,000 still fits disc 2.
  EXPECT_EQ(discs, (std::vector<ULONG>{1, 2, 3, 2}));
  EXPECT_TRUE(span.distributor->SpanRecords().empty());
}

// The 7,000 blocks exceed the 5,997 that an empty disc offers, so moving the file whole cannot
// help and it is cut in spite of the flag.
TEST(SpanDistributor, NoSplitStillSplitsAFileLargerThanAnEmptyDisc) {
  Span span;
  auto file = span.Source(u"large.dat", 7000 * kBlock);
  span.Start(6000, 3, kFeatureNoSplit);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  EXPECT_EQ(span.distributor->SpanRecords().size(), 1u);
}

// Start labels the layout BACKUP. The first disc carries a number as well, and it has two digits
// even below ten. The 15,000 blocks fill discs 1 and 2 with 5,997 each and put 3,006 on disc 3.
TEST(SpanDistributor, DiscsAreLabelledByNumber) {
  Span span;
  auto file = span.Source(u"huge.dat", 15000 * kBlock);
  span.Start(6000, 3);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  ASSERT_EQ(span.host.discs.size(), 3u);
  const char16_t* labels[] = {u"BACKUP_01", u"BACKUP_02", u"BACKUP_03"};
  for (size_t i = 0; i < 3; ++i) {
    InterfacePtr<IBoUnknown> object;
    span.host.discs[i]->GetEngineObject(object.Put());
    InterfacePtr<IAttributeContainer> fileSystem(object);
    EXPECT_EQ(ReadString(fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u""), labels[i]);
  }
}

// With one block of room and no share a disc holds a single block, so 200 blocks would need 200
// discs. The placement fails as a whole, and the count stays at the highest permitted number.
TEST(SpanDistributor, TheHundredthDiscIsRefused) {
  Span span;
  auto file = span.Source(u"long.dat", 200 * kBlock);
  span.Start(1, 0);
  EXPECT_EQ(span.Place(file.Get()), BO_E_FOLDERNOTCREATED);
  EXPECT_EQ(span.distributor->DiscCount(), kSpanMaxDiscNumber);
}

TEST(SpanDistributor, AFailedNewDiscFailsThePlacement) {
  Span span;
  auto file = span.Source(u"big.dat", 10000 * kBlock);
  // Set before Start, whose own disc is call 1 and succeeds. The cut of the file then makes call
  // 2, and the host's error code must reach the caller unchanged.
  span.host.failDiscAt = 2;
  span.Start(6000, 3);
  EXPECT_EQ(span.Place(file.Get()), BO_E_OUTOFMEMORY);
}

TEST(SpanDistributor, ADiscWithoutRoomBesideTheShareIsRefused) {
  Span span;
  span.Source(u"a.dat", kBlock);
  // The source is added first because the share depends on the number of nodes. Start is not used
  // here, since it asserts that the distribution is accepted.
  span.SetShare(3);
  InterfacePtr<IProjectEngine> first;
  ASSERT_EQ(span.host.CreateDiscProject(first.Put()), BO_OK);
  CSpanDistributor distributor(&span.host, span.layout.project.Get());
  // Three blocks beyond the reserves are used up by the share of 3 and leave no data block, so the
  // disc is refused. Four leave one block and are accepted, on the same distributor after the
  // refusal.
  EXPECT_EQ(distributor.SpanDistribute(first.Get(), 3 + kReserve + kSpanFixedReserve), BO_E_FOLDERNOTCREATED);
  EXPECT_EQ(distributor.SpanDistribute(first.Get(), 4 + kReserve + kSpanFixedReserve), BO_OK);
}

// When the file is cut, its open folder has to exist on disc 2 as well. The stack must then stand
// in that new folder, with both the long and the short name carried over.
TEST(SpanDistributor, FoldersFollowTheirFilesOntoTheNextDisc) {
  Span span;
  auto sub = tmtest::AddFolder(span.layout.root.Get(), u"sub", u"SUB");
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(tmtest::AddOffline(sub.Get(), u"big.dat", 10000 * kBlock, file.Put()), BO_OK);
  span.Start(6000, 3);
  // Charges the folder before it is created, the order that the distributor's callers keep.
  ASSERT_EQ(span.distributor->SpanEnterFolder(span.stack), BO_OK);
  InterfacePtr<IFolderNode> made;
  ASSERT_EQ(span.stack.back()->AddSingleFolder(u"sub", u"SUB", made.Put()), BO_OK);
  // Without this push the file would be placed in the disc's root, and the stack would hold no
  // folder to carry over.
  span.stack.push_back(made);
  ASSERT_EQ(span.Place(file.Get()), BO_OK);
  EXPECT_EQ(span.DiscOfStack(), 2u);
  EXPECT_EQ(ReadString(span.stack.back().Get(), ATTR_LONG_NAME).value_or(u""), u"sub");
  EXPECT_EQ(ReadString(span.stack.back().Get(), ATTR_SHORT_NAME).value_or(u""), u"SUB");
}

// Random trees over capacities, split and no split, enciphered or not: no disc takes more than
// its room, and every byte of every file is on exactly one disc.
TEST(SpanDistributor, PropertyEveryByteOnceAndNoDiscOverItsRoom) {
  // A fixed seed gives the same trees on each run, so a failing round can be repeated.
  std::mt19937 random(20261226);
  const ULONG rooms[] = {20000, 359847 - 3110, 2295104 - 3110};
  for (int round = 0; round < 12; ++round) {
    const ULONG room = rooms[round % std::size(rooms)];
    // The room changes with each round and the flags after every third, so the 12 rounds meet each
    // of the 3 rooms once with each of the 4 flag pairs. Round 7, for example, has the second
    // room, enciphered and with splitting allowed.
    const ULONG flags = ((round / 3) % 2 ? kFeatureNoSplit : 0) | ((round / 6) % 2 ? kFeatureEncrypt : 0);
    SCOPED_TRACE(testing::Message() << "room " << room << " flags " << flags);
    Span span;
    std::vector<InterfacePtr<IFolderNode>> folders{span.layout.root};
    std::vector<std::pair<size_t, InterfacePtr<ILayoutNode>>> files;  // folder index, node
    std::map<std::u16string, ULONGLONG> sizes;
    const int fileCount = 40 + int(random() % 40);
    for (int f = 0; f < fileCount; ++f) {
      // The parent is drawn from the folders made so far, with the root at index 0, so trees of
      // any depth can arise and a parent exists before its children.
      if (random() % 5 == 0) folders.push_back(tmtest::AddFolder(folders[random() % folders.size()].Get(),
                                                                 tmtest::GridFolderName(ULONG(folders.size()))));
      const size_t at = random() % folders.size();
      // About one file in four can reach nearly three times the room, which forces cuts; the
      // others stay near a quarter of it at most. The second term gives most files a partly filled
      // last block, and a size of 0 is possible.
      const ULONGLONG bytes = (random() % 4 == 0) ? ULONGLONG(random() % (room * 3)) * kBlock + random() % kBlock
                                                  : ULONGLONG(random() % (room / 4 + 1)) * kBlock + random() % kBlock;
      const std::u16string name = tmtest::GridFileName(ULONG(f));
      // The path is passed explicitly because CollectPieces groups pieces by the source path, and
      // sizes must use the same key.
      const std::u16string source = u"Z:\\src\\" + name;
      InterfacePtr<ILayoutNode> file;
      ASSERT_EQ(tmtest::AddOffline(folders[at].Get(), name, bytes, file.Put(), u"", source), BO_OK);
      files.emplace_back(at, file);
      sizes[source] = bytes;
    }
    // An overhead is given here so that the share gets a fraction. The two assertions below make
    // sure that the round really tests whole blocks and a fraction together.
    span.Start(room, 0, flags, 7 * ULONG(fileCount + folders.size()) + 777);
    const OverheadShare share = span.distributor->Share();
    ASSERT_GT(share.blocks, 0u);
    ASSERT_GT(share.fraction, 0.0);
    // Files in creation order, each in a stack down to its folder.
    for (auto& [at, file] : files) {
      std::vector<InterfacePtr<IFolderNode>> chain;
      // Climbs from the file's folder and inserts at the front, so the chain runs from the
      // outermost folder inwards. The layout's root is left out because the bottom of the stack
      // already stands for it.
      for (InterfacePtr<IFolderNode> folder = folders[at]; folder && folder.Get() != span.layout.root.Get();) {
        chain.insert(chain.begin(), folder);
        InterfacePtr<IFolderNode> parent;
        folder->GetParent(parent.Put());
        folder = parent;
      }
      // Keeps the root of the disc on which the last placement ended and drops the folders above
      // it.
      span.stack.resize(1);
      for (auto& folder : chain) {
        // Called for each level, even when the folder turns out to exist already. The top of the
        // stack is looked at only afterwards.
        ASSERT_EQ(span.distributor->SpanEnterFolder(span.stack), BO_OK);
        const std::u16string name = ReadString(folder.Get(), ATTR_LONG_NAME).value_or(u"");
        InterfacePtr<ILayoutNode> child;
        InterfacePtr<IFolderNode> next;
        // A folder made for an earlier file on this disc is used again. On a disc that lacks it,
        // it is created.
        if (span.stack.back()->FindChild(ATTR_LONG_NAME, name.c_str(), child.Put()) == BO_OK && child)
          next.QueryFrom(child);
        else
          ASSERT_EQ(span.stack.back()->AddSingleFolder(name.c_str(), u"", next.Put()), BO_OK);
        span.stack.push_back(next);
      }
      ASSERT_EQ(span.Place(file.Get()), BO_OK);
    }
    std::map<std::u16string, std::vector<Piece>> pieces;
    for (ULONG d = 0; d < span.host.discs.size(); ++d) {
      ULONG discFiles = 0;
      std::map<std::u16string, std::vector<Piece>> onDisc;
      CollectPieces(Span::RootOf(span.host.discs[d].Get()).Get(), d + 1, onDisc, &discFiles);
      ULONGLONG taken = 0;
      for (auto& [source, parts] : onDisc)
        for (auto& part : parts) {
          // Rounds each piece up to whole blocks, after adding the growth when enciphered. A plain
          // piece of 5 bytes counts as (5 + 2,047) / 2,048 = 1 block.
          taken += (part.bytes + ((flags & kFeatureEncrypt) ? kEncipheredGrowthBytes : 0) + kBlock - 1) / kBlock;
          pieces[source].push_back(part);
        }
      // The sum charges the whole blocks of the share for each file; folders and the fraction are
      // not part of it.
      EXPECT_LE(taken + ULONGLONG(share.blocks) * discFiles, room) << "disc " << d + 1;
    }
    for (auto& [source, bytes] : sizes) {
      // A source found on no disc gives an empty list here, which the next assertion catches. An
      // empty file must still have its one piece.
      auto parts = pieces[source];
      ASSERT_FALSE(parts.empty());
      std::sort(parts.begin(), parts.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
      ULONGLONG next = 0;
      for (size_t i = 0; i < parts.size(); ++i) {
        // Each part must begin where the one before it ended, which rules out both gaps and
        // overlaps. Together with the total below it proves that each byte is present once.
        EXPECT_EQ(ULONGLONG(parts[i].offset) * kBlock, next);
        // Only a split file has numbered parts; a file in one piece is not checked for its number.
        if (parts.size() > 1) {
          EXPECT_EQ(parts[i].fragment, i + 1);
        }
        if (i + 1 < parts.size()) {
          EXPECT_EQ(parts[i].bytes % kBlock, 0u);
        }
        next += parts[i].bytes;
      }
      EXPECT_EQ(next, bytes);
    }
  }
}

// On discs smaller than the base reserve a disc counts as full below half its room,
// so folders of small files share discs instead of opening one each.
TEST(SpanDistributor, FoldersShareDiscsSmallerThanTheBaseReserve) {
  Span span;
  std::vector<InterfacePtr<ILayoutNode>> files;
  std::vector<std::u16string> names;
  for (char16_t i = 0; i < 10; ++i) {
    names.push_back(std::u16string(u"dir") + char16_t(u'0' + i));
    auto folder = tmtest::AddFolder(span.layout.root.Get(), names.back().c_str(), names.back().c_str());
    // An empty slot is added first so that AddOffline can write the node straight into it.
    files.emplace_back();
    ASSERT_EQ(tmtest::AddOffline(folder.Get(), u"f.bin", 200 * kBlock, files.back().Put()), BO_OK);
  }
  span.Start(890, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(span.distributor->SpanEnterFolder(span.stack), BO_OK);
    InterfacePtr<IFolderNode> made;
    ASSERT_EQ(span.stack.back()->AddSingleFolder(names[i].c_str(), names[i].c_str(), made.Put()), BO_OK);
    span.stack.push_back(made);
    ASSERT_EQ(span.Place(files[i].Get()), BO_OK);
    // Leaves this file's folder, so the next one is made in the root of whichever disc the stack
    // now stands on.
    span.stack.resize(1);
  }
  // 2,000 blocks over discs of 890: three discs, one more at most for a cut.
  EXPECT_GE(span.host.discs.size(), 3u);
  EXPECT_LE(span.host.discs.size(), 4u);
  std::map<std::u16string, std::vector<Piece>> pieces;
  ULONG count = 0;
  for (ULONG d = 0; d < span.host.discs.size(); ++d)
    CollectPieces(Span::RootOf(span.host.discs[d].Get()).Get(), d + 1, pieces, &count);
  ULONGLONG bytes = 0;
  for (const auto& [source, parts] : pieces)
    for (const Piece& piece : parts) bytes += piece.bytes;
  // The total is independent of source paths and disc numbers, so it holds whether or not a file
  // was cut.
  EXPECT_EQ(bytes, 10 * 200 * kBlock);
}

}  // namespace

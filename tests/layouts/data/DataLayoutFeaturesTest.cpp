// The data layout's feature run end to end, over the engine stand-in's module: an enciphered
// project of host files prepared over small discs; each disc's layout file read back with the
// project-file reader ([OverSpanInfo], [Split File n] attached to the tree entry), and every
// file restored from its segments' cipher streams by a test-side decoder, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "backup/Cryptographor.h"
#include "datalayout/DataLayout.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "support/ScratchFolder.h"

namespace {

constexpr char16_t kPassword[] = u"password1";
// The folder of a disc's special files.
constexpr char16_t kPrivateFolder[] = u"$BEXIL$";
// A disc of 3,000 blocks of room beside the reserve.
constexpr ULONG kRoom = 3000;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

InterfacePtr<IFolderNode> RootOf(IProjectEngine* project, InterfacePtr<IFileSystemObject>* fileSystemOut = nullptr) {
  InterfacePtr<IBoUnknown> object;
  project->GetEngineObject(object.Put());
  InterfacePtr<IFileSystemObject> fileSystem(object);
  InterfacePtr<IFolderNode> root;
  if (fileSystem) fileSystem->GetRootFolder(root.Put());
  if (fileSystemOut) *fileSystemOut = fileSystem;
  return root;
}

struct Segment {
  ULONG disc;
  ULONG fragment;
  std::vector<uint8_t> plain;
};

// The plain bytes of every file node of folder (the disc's special files left out), by source.
void CollectSegments(IFolderNode* folder, ULONG disc, std::map<std::u16string, std::vector<Segment>>& segments,
                     std::u16string* layoutFile) {
  for (ULONG i = 0;; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) break;
    const std::u16string name = ReadString(child.Get(), ATTR_LONG_NAME).value_or(u"");
    InterfacePtr<IFolderNode> sub;
    if (sub.QueryFrom(child.Get()) == BO_OK && sub) {
      if (layoutFile && name == kPrivateFolder) {
        // The disc's special files: its layout file among them.
        InterfacePtr<ILayoutNode> layout;
        if (sub->FindChild(ATTR_LONG_NAME, u"LAYOUT.kfl", layout.Put()) == BO_OK && layout)
          *layoutFile = ReadString(layout.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
        continue;
      }
      CollectSegments(sub.Get(), disc, segments, nullptr);
      continue;
    }
    const std::u16string source = ReadString(child.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
    void* pointer = nullptr;
    ASSERT_EQ(child->GetPtr(ATTR_DATA_STREAM_POINTER, &pointer), BO_OK) << std::string(name.begin(), name.end());
    ASSERT_NE(pointer, nullptr);
    auto* stream = static_cast<IDataStream*>(pointer);
    std::vector<uint8_t> enciphered(child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT));
    size_t done = 0;
    while (done < enciphered.size()) {
      ULONG delivered = 0;
      const ULONG want = static_cast<ULONG>(std::min<size_t>(enciphered.size() - done, 65536));
      ASSERT_EQ(stream->Read(enciphered.data() + done, want, &delivered), BO_OK);
      ASSERT_GT(delivered, 0u);
      done += std::min<size_t>(delivered, want);
    }
    stream->Close();
    std::vector<uint8_t> plain;
    CCryptographor decoder;
    ASSERT_TRUE(decoder.DecryptBuffer(kPassword, enciphered, &plain, CipherFileForm::Stream));
    segments[source].push_back({disc, child->GetLong(ATTR_FILE_FRAGMENT_NUMBER), std::move(plain)});
  }
}

TEST(DataLayoutFeatures, AnEncipheredProjectOverSmallDiscsRestoresBitIdentical) {
  tmtest::ScratchFolder scratch;
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"small.txt", Pattern(1000, 1)},
      {"sub/big.bin", Pattern(7000 * kDataBlockBytes + 77, 2)},
      {"sub/mid.dat", Pattern(900 * kDataBlockBytes, 3)},
  };
  std::filesystem::create_directories(scratch / "sub");
  for (const auto& [name, bytes] : files) {
    std::ofstream(scratch / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  InterfacePtr<IDataLayout> main;
  ASSERT_EQ(CreateDataLayout(IDataLayout::kIid, reinterpret_cast<void**>(main.Put())), BO_OK);
  auto* layout = static_cast<CDataLayout*>(main.Get());
  main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root = RootOf(main.Get(), &fileSystem);
  ASSERT_TRUE(root);
  fileSystem->SetString(ATTR_VOLUME_LABEL, u"PLAN");
  InterfacePtr<ILayoutNode> node;
  ASSERT_EQ(root->AddSingleFile(plat::ToWindowsPath(scratch / "small.txt").c_str(), u"small.txt", u"", node.Put()), BO_OK);
  InterfacePtr<IFolderNode> sub;
  ASSERT_EQ(root->AddSingleFolder(u"sub", u"SUB", sub.Put()), BO_OK);
  for (const char* name : {"big.bin", "mid.dat"}) {
    const std::u16string wide(name, name + std::strlen(name));
    node = nullptr;
    ASSERT_EQ(sub->AddSingleFile(plat::ToWindowsPath(scratch / ("sub/" + std::string(name))).c_str(), wide.c_str(), u"",
                                 node.Put()),
              BO_OK);
  }
  main->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
  main->SetString(AttrBackupPassword, kPassword);
  ULONG count = 0;
  ULONG reserve = 0;
  // The reserve of this tree is the base reserve: the disc offers kRoom blocks.
  const ULONG capacity = kRoom + kSpanBaseReserve + 1 + kSpanFixedReserve;
  ASSERT_EQ(main->GetNumberOfDiscs(&count, capacity, 1, &reserve), BO_OK);
  ASSERT_GE(count, 2u);

  InterfacePtr<IProgress> progress;
  ASSERT_EQ(main->PrepareForRecording(progress.Put()), BO_OK);
  ASSERT_TRUE(progress);
  progress->GetStatus(INFINITE);
  ASSERT_EQ(progress->GetStatus(0), BO_OK);
  const auto discs = layout->DiscProjects();
  ASSERT_GE(discs.size(), 3u);  // 8,000 blocks and more over discs of 3,000

  std::map<std::u16string, std::vector<Segment>> segments;
  std::vector<std::u16string> layoutFiles;
  for (ULONG i = 0; i < discs.size(); ++i) {
    std::u16string layoutFile;
    CollectSegments(RootOf(discs[i].Get()).Get(), i + 1, segments, &layoutFile);
    ASSERT_FALSE(layoutFile.empty()) << "disc " << i + 1;
    layoutFiles.push_back(layoutFile);
  }
  // Every file comes back whole from its segments, in disc order.
  for (const auto& [name, bytes] : files) {
    std::string host = scratch / name;
    auto& pieces = segments[plat::ToWindowsPath(host)];
    ASSERT_FALSE(pieces.empty()) << name;
    std::sort(pieces.begin(), pieces.end(), [](const Segment& a, const Segment& b) { return a.disc < b.disc; });
    std::vector<uint8_t> restored;
    for (const Segment& piece : pieces) restored.insert(restored.end(), piece.plain.begin(), piece.plain.end());
    EXPECT_TRUE(restored == bytes) << name << ": " << restored.size() << " of " << bytes.size() << " bytes";
  }

  // Each disc's layout file: its disc and count, and the split files it holds a part of,
  // attached to their tree entries.
  const auto& bigPieces = segments[plat::ToWindowsPath(scratch / "sub/big.bin")];
  ASSERT_GE(bigPieces.size(), 2u);
  for (ULONG i = 0; i < layoutFiles.size(); ++i) {
    SCOPED_TRACE("disc " + std::to_string(i + 1));
    CInfReader reader;
    ASSERT_TRUE(reader.ReadNonLayoutSections(layoutFiles[i]));
    ASSERT_NE(reader.OverSpanInfo(), nullptr);
    EXPECT_EQ(reader.OverSpanInfo()->DiscNumber, i + 1);
    EXPECT_EQ(reader.OverSpanInfo()->NumofDiscs, discs.size());
    const bool holdsBig = std::any_of(bigPieces.begin(), bigPieces.end(), [&](const Segment& s) { return s.disc == i + 1; });
    ULONG attached = 0;
    ASSERT_TRUE(reader.ReadLayoutSectionStart(layoutFiles[i], false));
    std::unique_ptr<InfFolderGroup> group;
    while (reader.GetNextData(group)) {
      for (const InfTreeEntry& entry : group->files) {
        if (entry.sourceName == u"big.bin" && entry.split && entry.split->nPart != 0) {
          ++attached;
          EXPECT_EQ(entry.split->ullSize, files.at("sub/big.bin").size());
        }
      }
    }
    reader.ReadNonLayoutSectionStop();
    EXPECT_EQ(attached, holdsBig ? 1u : 0u);
  }

  ASSERT_EQ(main->RecordFinish(), BO_OK);
  for (const auto& path : layoutFiles) EXPECT_FALSE(std::filesystem::exists(*plat::ToHostPath(path)));
}

}  // namespace

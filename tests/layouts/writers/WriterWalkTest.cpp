// The writers' walk over a layout tree with a scripted writer: files before folders, the disc
// full at each file in turn (every file written once and in order, the cut one resumed at its
// offset on the next disc), imported nodes only copied into the disc's tree, a cancel that
// stops the walk with the writer's state 7, and the hard-disk form's folders created parents
// first.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "WriterWalk.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"

namespace {

std::string Name(ILayoutNode* node) { return plat::Utf16ToUtf8(ReadString(node, ATTR_LONG_NAME).value_or(u"")); }

// A writer that writes nothing: it records each file it is handed with the offset it starts at
// and the disc, fills the disc at a chosen file, or has the user cancel while a file is written.
class ScriptedWriter : public CRTProject {
 public:
  ScriptedWriter() : CRTProject(nullptr, 0, nullptr) {}

  struct Visit {
    std::string name;
    ULONGLONG offset;
    ULONG disc;
    bool operator==(const Visit&) const = default;
  };
  std::vector<Visit> visits;
  std::vector<std::string> folders;  // CreateTargetFolder, in order
  std::string cutAt;                 // the file during which the disc fills
  ULONGLONG cutAfter = 0;            // its bytes on the full disc (0: none)
  std::string cancelAt;              // the file during which the user cancels
  IProgress* progress = nullptr;     // not owned
  ULONG disc = 1;

  bool WriteFileToDisc(ILayoutNode* file, WriteContext& context) override {
    const std::string name = Name(file);
    visits.push_back({name, context.resume.offset, disc});
    if (name == cancelAt && progress) progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
    if (name == cutAt && disc == 1) {
      SetState(kWriterDiscFull);
      m_resume.offset = context.resume.offset + cutAfter;
      context.extentValid = cutAfter > 0;
      context.extent = FileExtent{cutAfter, m_next, 0};
      return true;
    }
    context.extent = FileExtent{file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), m_next++, 0};
    context.extentValid = true;
    return true;
  }
  bool CreateTargetFolder(ILayoutNode* folder) override {
    folders.push_back(Name(folder));
    return true;
  }

  // One disc's walk, as the disc writer runs it: from the resume point of the last disc.
  void RunDisc(IFolderNode* source, IFolderNode* destination, CLayoutProgress* layoutProgress) {
    SetState(kWriterRunning);
    WriteContext context;
    context.resume = m_resume;
    CWriterWalk walk(*this, context, destination, layoutProgress);
    walk.Run(source);
    if (State() == kWriterRunning) m_resume = ResumePoint{};
    ++disc;
  }

 private:
  ULONG m_next = 100;
};

// Every node of a tree, "dir/name" for files and "dir/" for folders, with the imported flag.
void Collect(IFolderNode* folder, const std::string& prefix, std::map<std::string, bool>* out) {
  for (ULONG i = 0;; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) break;
    InterfacePtr<IFolderNode> sub;
    if (child->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder && sub.QueryFrom(child) == BO_OK) {
      (*out)[prefix + Name(child.Get()) + "/"] = false;
      Collect(sub.Get(), prefix + Name(child.Get()) + "/", out);
    } else {
      (*out)[prefix + Name(child.Get())] = child->GetBool(ATTR_FILE_IS_IMPORTED);
    }
  }
}

class WriterWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_source.Put()), BO_OK);
    ASSERT_EQ(GetRootFolder(m_source.Get(), m_root.Put()), BO_OK);
    ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, m_progress.Put()), BO_OK);
    ASSERT_EQ(m_layoutProgress.AddPartialProgress(m_progress.Get(), 10000), BO_OK);
    // root: a, b, sub/{c, d, deep/{e}}, z; the folder comes before the file z in the tree
    // but after it in the walk.
    InterfacePtr<IFolderNode> sub, deep;
    AddFile(m_root.Get(), "a", 10);
    ASSERT_EQ(m_root->AddSingleFolder(u"sub", nullptr, sub.Put()), BO_OK);
    AddFile(m_root.Get(), "b", 20);
    AddFile(sub.Get(), "c", 30);
    ASSERT_EQ(sub->AddSingleFolder(u"deep", nullptr, deep.Put()), BO_OK);
    AddFile(sub.Get(), "d", 40);
    AddFile(deep.Get(), "e", 50);
    AddFile(m_root.Get(), "z", 60);
  }

  void AddFile(IFolderNode* folder, const std::string& name, ULONGLONG size, bool imported = false) {
    EngineFindData data{};
    data.nFileSizeLow = static_cast<DWORD>(size);
    const std::u16string wide = plat::Utf8ToUtf16(name);
    wide.copy(data.cFileName, MAX_PATH - 1);
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    InterfacePtr<ILayoutNode> node;
    ASSERT_EQ(folder->AddSingleFile((u"Z:\\nowhere\\" + wide).c_str(), wide.c_str(), nullptr, node.Put()), BO_OK);
    if (imported) node->SetBool(ATTR_FILE_IS_IMPORTED, true);
  }

  InterfacePtr<IFolderNode> NewDisc() {
    InterfacePtr<IProjectEngine> disc;
    InterfacePtr<IFolderNode> root;
    EXPECT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, disc.Put()), BO_OK);
    EXPECT_EQ(GetRootFolder(disc.Get(), root.Put()), BO_OK);
    m_discs.push_back(disc);
    return root;
  }

  InterfacePtr<IProjectEngine> m_source;
  InterfacePtr<IFolderNode> m_root;
  InterfacePtr<IProgress> m_progress;
  CLayoutProgress m_layoutProgress;
  std::vector<InterfacePtr<IProjectEngine>> m_discs;
};

const std::vector<std::string> kWalkOrder = {"a", "b", "z", "c", "d", "e"};

TEST_F(WriterWalkTest, TheDiscFullAtEachFileWritesEveryFileOnceInOrder) {
  for (const std::string& cut : kWalkOrder) {
    for (ULONGLONG cutAfter : {0ull, 7ull}) {
      SCOPED_TRACE("disc full at " + cut + " after " + std::to_string(cutAfter) + " bytes");
      ScriptedWriter writer;
      writer.cutAt = cut;
      writer.cutAfter = cutAfter;
      InterfacePtr<IFolderNode> first = NewDisc();
      writer.RunDisc(m_root.Get(), first.Get(), &m_layoutProgress);
      ASSERT_EQ(writer.State(), kWriterDiscFull);
      InterfacePtr<IFolderNode> second = NewDisc();
      writer.RunDisc(m_root.Get(), second.Get(), &m_layoutProgress);
      ASSERT_EQ(writer.State(), kWriterRunning);

      // Walk order over both discs, the cut file once on each, resumed at its offset.
      std::vector<ScriptedWriter::Visit> expected;
      bool after = false;
      for (const std::string& name : kWalkOrder) {
        if (name == cut) {
          expected.push_back({name, 0, 1});
          expected.push_back({name, cutAfter, 2});
          after = true;
        } else {
          expected.push_back({name, 0, after ? 2u : 1u});
        }
      }
      EXPECT_EQ(writer.visits, expected);

      // Each disc lists the files it holds bytes of, below the folders on their way.
      std::map<std::string, bool> disc1, disc2;
      Collect(first.Get(), "", &disc1);
      Collect(second.Get(), "", &disc2);
      for (const auto& visit : expected) {
        const std::string path = visit.name == "c" || visit.name == "d" ? "sub/" + visit.name
                                 : visit.name == "e"                    ? "sub/deep/" + visit.name
                                                                        : visit.name;
        const bool holdsBytes = visit.name != cut || visit.disc == 2 || cutAfter > 0;
        auto& disc = visit.disc == 1 ? disc1 : disc2;
        EXPECT_EQ(disc.count(path), holdsBytes ? 1u : 0u) << path << " on disc " << visit.disc;
        if (holdsBytes) {
          EXPECT_TRUE(disc[path]) << path << " is listed at its extent";
        }
      }
      // The second disc walks no folder that lies wholly before the cut.
      const bool cutInSub = cut == "c" || cut == "d" || cut == "e";
      EXPECT_EQ(disc2.count("sub/"), 1u);  // sub comes after every root file
      EXPECT_EQ(disc2.count("sub/deep/"), 1u);
      if (cutInSub) {
        EXPECT_EQ(disc1.count("sub/"), 1u);
      }
    }
  }
}

TEST_F(WriterWalkTest, ImportedNodesAreOnlyCopied) {
  InterfacePtr<IFolderNode> sub;
  InterfacePtr<ILayoutNode> found;
  ASSERT_EQ(m_root->FindChild(ATTR_LONG_NAME, u"sub", found.Put()), BO_OK);
  ASSERT_EQ(sub.QueryFrom(found), BO_OK);
  AddFile(m_root.Get(), "old1", 5, true);
  AddFile(sub.Get(), "old2", 6, true);
  ScriptedWriter writer;
  InterfacePtr<IFolderNode> disc = NewDisc();
  writer.RunDisc(m_root.Get(), disc.Get(), &m_layoutProgress);
  EXPECT_EQ(writer.State(), kWriterRunning);
  for (const auto& visit : writer.visits) EXPECT_NE(visit.name.rfind("old", 0), 0u) << visit.name << " was written";
  EXPECT_EQ(writer.visits.size(), kWalkOrder.size());
  std::map<std::string, bool> files;
  Collect(disc.Get(), "", &files);
  ASSERT_EQ(files.count("old1"), 1u);
  ASSERT_EQ(files.count("sub/old2"), 1u);
  EXPECT_TRUE(files["old1"]);
  EXPECT_TRUE(files["sub/old2"]);

  // A session of imported files only writes nothing and copies them all.
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()), BO_OK);
  ASSERT_EQ(GetRootFolder(project.Get(), root.Put()), BO_OK);
  AddFile(root.Get(), "kept1", 1, true);
  AddFile(root.Get(), "kept2", 2, true);
  ScriptedWriter idle;
  InterfacePtr<IFolderNode> copy = NewDisc();
  idle.RunDisc(root.Get(), copy.Get(), &m_layoutProgress);
  EXPECT_TRUE(idle.visits.empty());
  std::map<std::string, bool> kept;
  Collect(copy.Get(), "", &kept);
  EXPECT_EQ(kept, (std::map<std::string, bool>{{"kept1", true}, {"kept2", true}}));
}

TEST_F(WriterWalkTest, ACancelStopsTheWalkWithState7) {
  for (size_t at = 0; at < kWalkOrder.size(); ++at) {
    SCOPED_TRACE("cancel during " + kWalkOrder[at]);
    m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
    ScriptedWriter writer;
    writer.cancelAt = kWalkOrder[at];
    writer.progress = m_progress.Get();
    InterfacePtr<IFolderNode> disc = NewDisc();
    writer.RunDisc(m_root.Get(), disc.Get(), &m_layoutProgress);
    EXPECT_EQ(writer.State(), kWriterCancelled);
    ASSERT_EQ(writer.visits.size(), at + 1);  // nothing after the file during which it came
    EXPECT_EQ(writer.visits.back().name, kWalkOrder[at]);
    EXPECT_FALSE(writer.CanExecute());
  }
}

TEST_F(WriterWalkTest, TheHardDiskFormCreatesFoldersParentsFirst) {
  ScriptedWriter writer;
  writer.RunDisc(m_root.Get(), nullptr, &m_layoutProgress);
  EXPECT_EQ(writer.State(), kWriterRunning);
  EXPECT_EQ(writer.folders, (std::vector<std::string>{"sub", "deep"}));
  EXPECT_EQ(writer.visits.size(), kWalkOrder.size());
}

}  // namespace

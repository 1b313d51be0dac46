// The engine writer (CLSID_EngineWriter) through the module, driven as the system's disc
// writer drives it: two tracks, blocks streamed into the data track, the file system built
// over the extents the tree carries, and the commit; and the writes that must commit nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/IsoToolsSupport.h"
#include "engine/EngineInterfaces.h"
#include "platform/Clock.h"
#include "platform/RecorderSettings.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

namespace fs = std::filesystem;

// Drives the engine writer step by step against a virtual recorder and checks what is committed.
// Writer::Start opens a reserved track at the front for the file system and an open one behind it
// for data; AddFile streams blocks into the second and notes their address in the tree; Finish
// builds the file system over those addresses, closes the data track and writes the front track
// last. The fixture makes a fresh recorder for each test, and faults are switched on through
// registry values under this key. One test reads the image back with outside tools, the other
// stops early and expects a blank medium.
constexpr const char* kFaultKey = "SOFTWARE\\Tallowmere\\Engine\\Faults";
constexpr char16_t kLetter = u'V';
// Blocks set aside for the file system, so the first streamed file starts at block 40.
constexpr ULONG kReserve = 40;

// One writer with its two tracks, prepared and writing onto the test recorder.
struct Writer {
  InterfacePtr<IEngineWriter> writer;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IWriterTrack> fileSystemTrack, dataTrack;
  InterfacePtr<IProgress> progress;
  // next is the block the coming write goes to and also the exclusive end of the data, which
  // Finish hands to BuildFileSystem and CloseTrack.
  ULONG fileSystemStart = 0, next = 0;
  // Lent by the data track and exchanged for another on each successful WriteBlocks, so it is not
  // freed here.
  BYTE* buffer = nullptr;
  ULONG bufferBlocks = 0;

  // Each step that returns a result runs only while hr is BO_OK, so the first failure is what the
  // caller gets.
  HRESULT Start() {
    InterfacePtr<ILayoutProject> project;
    HRESULT hr = BoCreate<ILayoutProject>(CLSID_EngineWriter, project.Put());
    if (hr == BO_OK) hr = writer.QueryFrom(project);
    if (hr == BO_OK) hr = writer->Initialize();
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    if (hr == BO_OK) hr = GetDeviceForDrive(kLetter, device.Put());
    if (hr == BO_OK) hr = writer->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
    if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    if (hr == BO_OK) hr = writer->GetEngineObject(object.Put());
    if (hr == BO_OK) hr = fileSystem.QueryFrom(object);
    if (hr == BO_OK) hr = fileSystem->GetRootFolder(root.Put());
    if (hr == BO_OK) fileSystem->SetString(ATTR_VOLUME_LABEL, u"Streamed");
    InterfacePtr<IWriterTrack> made;
    if (hr == BO_OK) hr = writer->CreateTrack(made.Put());
    // Creation order fixes the track numbers: the reserved track made first is fetched below as
    // track 0, the data track as track 1. made is emptied before it receives the second one.
    if (hr == BO_OK) {
      made->SetBool(ATTR_RESERVED, true);
      made->SetLong(ATTR_LENGTH_IN_BLOCKS, kReserve);
      made->SetLong(ATTR_DATA_MODE, 20);
      made = nullptr;
      hr = writer->CreateTrack(made.Put());
    }
    if (hr == BO_OK) {
      made->SetBool(ATTR_RESERVED, false);
      made->SetLong(ATTR_DATA_MODE, 20);
      made = nullptr;
      hr = writer->GetTrack(0, fileSystemTrack.Put());
    }
    if (hr == BO_OK) hr = writer->GetTrack(1, dataTrack.Put());
    writer->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
    InterfacePtr<IProgress> prepare;
    if (hr == BO_OK) hr = writer->PrepareForRecording(prepare.Put());
    if (hr == BO_OK) hr = prepare->GetStatus(100);
    if (hr == BO_OK) hr = BoCreate<IProgress>(CLSID_Progress, progress.Put());
    if (hr == BO_OK) {
      // The slot is passed by address, so the call may exchange the pointer. The extra AddRef
      // gives the slot a reference of its own, and the Release drops whatever it holds afterwards,
      // leaving progress with its own reference. Abort and GetStatus later act on this same
      // object.
      IProgress* slot = progress.Get();
      slot->AddRef();
      hr = writer->WriteToTargets(&slot);
      slot->Release();
    }
    // The data track has to report ready before its start address and write buffer are asked for.
    if (hr == BO_OK) hr = dataTrack->GetStatus(1000);
    if (hr == BO_OK) {
      next = dataTrack->GetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK);
      fileSystemStart = fileSystemTrack->GetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK);
      hr = dataTrack->GetWriteBuffer(&buffer, &bufferBlocks);
    }
    return hr;
  }

  // A file of size bytes of value streamed into the data track and listed in the tree.
  HRESULT AddFile(const std::u16string& name, size_t size, BYTE value) {
    ULONG start = next;
    size_t left = size;
    // Cuts the file into buffer-sized pieces, of which only the last may fill a block partly. With
    // a 4-block buffer, 20000 bytes go out as 8192, 8192 and 3616 bytes, which is 4 + 4 + 2 = 10
    // blocks. An empty file enters once, issues a write of zero blocks and leaves by the break.
    while (left > 0 || size == 0) {
      size_t bytes = std::min<size_t>(left, static_cast<size_t>(bufferBlocks) * 2048);
      ULONG blocks = static_cast<ULONG>((bytes + 2047) / 2048);
      std::memset(buffer, value, blocks * 2048);
      BYTE* nextBuffer = nullptr;
      HRESULT hr;
      // A refused write is repeated with the same buffer, count and address; buffer and next move
      // on only after success.
      while ((hr = dataTrack->WriteBlocks(buffer, blocks, next, &nextBuffer, 500)) == BO_E_CALLAGAIN) {
      }
      if (hr != BO_OK) return hr;
      buffer = nextBuffer;
      next += blocks;
      left -= bytes;
      if (size == 0) break;
    }
    EngineFindData data{};
    data.nFileSizeLow = static_cast<DWORD>(size);
    const uint64_t time = plat::kFileTimeUnixEpoch + 1600000000ull * 10000000ull;  // 2020-09-13 12:26:40 UTC
    data.ftLastWriteTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    name.copy(data.cFileName, 259);
    // The streamed file does not exist on disk, so its size and time are supplied through this
    // structure. It must stay alive until AddSingleFile has run.
    root->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    InterfacePtr<ILayoutNode> node;
    HRESULT hr = root->AddSingleFile((u"Z:\\streamed\\" + name).c_str(), nullptr, nullptr, node.Put());
    if (hr != BO_OK) return hr;
    // Bytes 0 to 7 hold the length in bytes, 8 to 11 the first block, and the rest stays zero. For
    // a.bin that is 20000 and 40.
    BYTE extent[16] = {};
    uint64_t length = size;
    std::memcpy(extent, &length, 8);
    std::memcpy(extent + 8, &start, 4);
    node->SetBool(ATTR_FILE_IS_IMPORTED, true);
    return node->SetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, extent, sizeof extent);
  }

  // The file system can be built only once the end of the data is known, and the front track takes
  // its blocks only after the data track is closed. RecordFinish is called after a failure too,
  // but the earlier error is the one returned.
  HRESULT Finish(int* heldPolls = nullptr) {
    HRESULT hr = writer->BuildFileSystem(fileSystemStart, next);
    if (hr == BO_OK) hr = writer->CloseTrack(dataTrack.Get(), next);
    int polls = 0;
    // hr is set back to BO_OK after a running answer so that the loop goes on. After 100 such
    // polls a further running answer stays in hr, which skips the write and is returned.
    while (hr == BO_OK && (hr = fileSystemTrack->GetStatus(1000)) == BO_S_RUNNING && polls < 100) {
      hr = BO_OK;
      ++polls;
    }
    if (heldPolls) *heldPolls = polls;
    if (hr == BO_OK) hr = writer->WriteFileSystemTrack(fileSystemTrack.Get(), fileSystemStart);
    if (hr == BO_OK) hr = progress->GetStatus(1000);
    HRESULT finish = writer->RecordFinish();
    return hr != BO_OK ? hr : finish;
  }
};

class EngineWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
    const char* home = std::getenv("TM_TEST_HOME");
    m_folder = std::string(home && *home ? home : "/tmp/tm-engine-writer") + "/engine-writer";
    fs::remove_all(m_folder);
    // Written before the recorder is added. The 8192-byte buffer gives the data track 4 blocks of
    // 2048 bytes to lend, small enough that a.bin needs several writes.
    plat::WriteRecorderSettings(kLetter, {8192, 0});
    ASSERT_TRUE(plat::AddRecorder(kLetter, "CD-R", m_folder + "/V"));
  }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey); }
  std::string m_folder;
};

TEST_F(EngineWriterTest, StreamedFilesAreListedWhereTheyWereWritten) {
  Writer w;
  ASSERT_EQ(w.Start(), BO_OK);
  // The recorder's write buffer is what the data track lends.
  EXPECT_EQ(w.dataTrack->GetLong(ATTR_I_O_READ_WRITE_MAX_BUFFER_LENGTH_IN_BYTES), 8192u);
  EXPECT_EQ(w.bufferBlocks, 4u);
  EXPECT_EQ(w.fileSystemStart, 0u);
  EXPECT_EQ(w.next, kReserve);
  EXPECT_EQ(w.dataTrack->GetLong(ATTR_MAXIMUM_LENGTH), 359849u - kReserve);
  ASSERT_EQ(w.AddFile(u"a.bin", 20000, 0x11), BO_OK);
  // Set after a.bin is written, so the two refusals fall on b.bin and are taken up by the retry
  // loop in AddFile.
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, kFaultKey, "WriteAgainCount", 2);
  ASSERT_EQ(w.AddFile(u"b.bin", 2048, 0x22), BO_OK);
  ASSERT_EQ(w.AddFile(u"empty.bin", 0, 0), BO_OK);
  // Blocks outside the data track are refused, and the file-system track takes none.
  BYTE* next = nullptr;
  EXPECT_EQ(w.dataTrack->WriteBlocks(w.buffer, 1, w.fileSystemStart, &next, 500), ENGINE_E_OUTSIDE_TRACK);
  // The first block past the end: the track starts at 40 and may hold 359849 - 40 blocks.
  EXPECT_EQ(w.dataTrack->WriteBlocks(w.buffer, 1, 359849, &next, 500), ENGINE_E_OUTSIDE_TRACK);
  EXPECT_EQ(w.fileSystemTrack->WriteBlocks(w.buffer, 1, w.next, &next, 500), ENGINE_E_OUTSIDE_TRACK);
  // Before the data track is closed, its file-system track is not ready; once it is, a held
  // status still answers 13 for the polls the fault names.
  EXPECT_EQ(w.fileSystemTrack->GetStatus(0), BO_S_RUNNING);
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, kFaultKey, "StatusHeldRunning", 3);
  int held = 0;
  ASSERT_EQ(w.Finish(&held), BO_OK);
  EXPECT_EQ(held, 3);

  auto medium = plat::ReadMedium(kLetter);
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 1u);
  // Both writer tracks are committed as one track on the medium: 40 reserved blocks, 10 for a.bin,
  // 1 for b.bin and none for empty.bin, 51 in all.
  EXPECT_EQ(medium->tracks[0].length, kReserve + 10 + 1);
  EXPECT_EQ(medium->label, u"Streamed");
  isotest::Listing expected = {{"/a.bin", {20000, 1600000000}}, {"/b.bin", {2048, 1600000000}},
                               {"/empty.bin", {0, 1600000000}}};
  EXPECT_EQ(isotest::SevenZipFiles(medium->dataImage), expected);
  EXPECT_EQ(isotest::XorrisoFiles(medium->dataImage), expected);
  std::map<std::string, uint32_t> blocks;
  EXPECT_EQ(isotest::IsoInfoFiles(medium->dataImage, &blocks), expected);
  EXPECT_EQ(blocks["/a.bin"], kReserve);
  EXPECT_EQ(blocks["/b.bin"], kReserve + 10);
}

TEST_F(EngineWriterTest, UnfinishedWritesEndWithAnErrorAndCommitNothing) {
  struct Case {
    const char* name;
    HRESULT expected;
  };
  // The loop picks its path by the expected code and by the word "released" in the name, so
  // renaming the first case would change what it tests. The third takes neither branch and goes
  // straight to RecordFinish.
  const Case cases[] = {{"data track released unclosed", ENGINE_E_WRITE_INCOMPLETE},
                        {"cancel requested", BO_E_CANCELLED},
                        {"finish before the file system", ENGINE_E_WRITE_INCOMPLETE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    ASSERT_EQ(w.Start(), BO_OK);
    ASSERT_EQ(w.AddFile(u"a.bin", 5000, 0x33), BO_OK);
    if (c.expected == BO_E_CANCELLED) {
      w.progress->Abort();
      BYTE* next = nullptr;
      HRESULT status = BO_S_RUNNING;
      // The abort need not show at once, so the status is polled until it leaves running; writes
      // after that must be refused with the same code.
      for (int i = 0; i < 100 && status == BO_S_RUNNING; ++i) status = w.progress->GetStatus(50);
      EXPECT_EQ(status, BO_E_CANCELLED);
      EXPECT_EQ(w.dataTrack->WriteBlocks(w.buffer, 1, w.next, &next, 500), BO_E_CANCELLED);
    } else if (std::string(c.name).find("released") != std::string::npos) {
      w.dataTrack = nullptr;  // the disc writer lets go of the data track without closing it
      EXPECT_EQ(w.progress->GetStatus(1000), ENGINE_E_WRITE_INCOMPLETE);
    }
    w.writer->RecordFinish();
    // The error has to remain readable from the progress object after RecordFinish.
    EXPECT_EQ(w.progress->GetStatus(1000), c.expected);
    auto medium = plat::ReadMedium(kLetter);
    EXPECT_EQ(medium->status, plat::MediumStatus::Blank);
    EXPECT_TRUE(medium->tracks.empty());
    // Nothing of the abandoned session is left in the recorder's folder but its state.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_folder + "/V")) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace

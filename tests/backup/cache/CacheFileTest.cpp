// The copy of one source file into the cache folder: sizes around the piece size, short and
// failing reads, a source shorter than it said, cancel, and the progress entry it reports to.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cache/CacheFile.h"
#include "cache/CacheFolder.h"
#include "orvath/OrvathObjects.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "support/DriveFixtures.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// The 131 step repeats every 256 bytes, so on its own each 64 KiB stretch would look the same.
// Adding i / 65536 shifts every stretch by one: byte 0 is 0 and byte 65536 is 1. A stretch copied
// twice or out of order therefore shows up in a comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
  return bytes;
}

// A path that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A source of given bytes, read at most `piece` bytes at a time; `failAt` (a read number from
// 0) fails with `failure`; `claimed` is the size it says it has; `onRead` runs before each read.
class ScriptedSource : public cache::CCacheSource {
 public:
  // Without a claimed size the true size is reported; setting claimed above bytes.size() makes the
  // source run dry early.
  std::optional<ULONGLONG> Open(std::u16string_view) override { return claimed ? *claimed : bytes.size(); }
  ReadResult Read(ULONGLONG offset, void* buffer, size_t size) override {
    // The hook gets the number of the read about to happen, before the count moves on, so it uses
    // the same numbering as failAt.
    if (onRead) onRead(reads);
    // Failing reads count too. The default failAt of -1 never matches, because reads starts at 0.
    if (reads++ == failAt) return {failure, 0};
    // At or past the end the result is BO_OK with 0 bytes, which is how the end of the data is
    // told. Testing the offset first also keeps the unsigned subtraction from wrapping.
    size_t got = offset >= bytes.size() ? 0 : std::min({size, piece, bytes.size() - static_cast<size_t>(offset)});
    std::memcpy(buffer, bytes.data() + offset, got);
    return {BO_OK, got};
  }
  std::string bytes;
  size_t piece = cache::kCacheCopyBytes;
  int failAt = -1;
  HRESULT failure = BO_E_SOURCEREAD;
  std::optional<ULONGLONG> claimed;
  std::function<void(int)> onRead;
  int reads = 0;
};

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, m_progress.Put()), BO_OK);
    ULONG position = 0;
    ASSERT_EQ(m_progress->AddPartialProgress(&position, m_entry.Put()), BO_OK);
    m_entry->SetLong(ATTR_LENGTH_IN_BLOCKS, 1000);
    // CacheFile is handed only m_progress, so the new entry has to be made the current one for its
    // counts to land in m_entry.
    m_progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, position);
    fs::create_directories(m_scratch / "cache");
    m_cache = plat::ToWindowsPath(m_scratch / "cache") + u"\\";
  }

  std::u16string Win(const std::string& host) { return plat::ToWindowsPath(host); }
  // The first three characters, the drive and its root backslash, are dropped because m_cache
  // already brings its own and ends in a backslash. No folder is created here; a test that wants a
  // subfolder makes it first.
  std::u16string CopyPath(const std::string& relative) { return m_cache + plat::ToWindowsPath("/" + relative).substr(3); }

  tmtest::ScratchFolder m_scratch{"cache-file"};
  InterfacePtr<IProgress> m_progress;
  InterfacePtr<IAttributeContainer> m_entry;
  std::u16string m_cache;
};

TEST_F(CacheFileTest, SizesAroundThePieceAreCopiedWhole) {
  const size_t kSizes[] = {0, 1, 65535, 65536, 65537, 10u << 20};
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string source = m_scratch / ("src-" + std::to_string(size));
    std::ofstream(source, std::ios::binary) << Pattern(size);
    std::u16string copy;
    ASSERT_EQ(cache::MakeCachePath(m_cache, u"R:\\d\\f" + plat::Utf8ToUtf16(std::to_string(size)), &copy), BO_OK);
    // One entry serves all the sizes, so both counts go back to 0 to keep a previous size's totals
    // out of the checks.
    m_entry->SetLong(AttrPartialKbCopied, 0);
    m_entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, 0);
    ASSERT_EQ(cache::CacheFile(Win(source), copy, m_cache, size, m_progress.Get()), BO_OK);
    EXPECT_EQ(ReadAll(*plat::ToHostPath(copy)), Pattern(size));
    // Whole kilobytes, rounded down: 65535 bytes give 63, while 65536 and 65537 both give 64.
    EXPECT_EQ(m_entry->GetLong(AttrPartialKbCopied), size >> 10);
    // The entry's 1000 blocks are expected to be full only for sizes of whole kilobytes. Size 0 is
    // among them, so an empty file must complete its entry as well.
    if (size % 1024 == 0) {
      EXPECT_EQ(m_entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 1000u);
    }
  }
}

TEST_F(CacheFileTest, ShortReadsDoNotEndTheCopy) {
  ScriptedSource source;
  source.bytes = Pattern(300000);
  // 300000 bytes at 1000 a read take 300 reads, and each must continue where the last one really
  // stopped, not a full piece further on.
  source.piece = 1000;
  const std::u16string copy = CopyPath("short");
  ASSERT_EQ(cache::CacheFile(u"R:\\short", copy, m_cache, 300000, m_progress.Get(), &source), BO_OK);
  EXPECT_EQ(ReadAll(*plat::ToHostPath(copy)), source.bytes);
}

struct FailureCase {
  const char* name;
  int failAt;
  HRESULT failure;
  std::optional<ULONGLONG> claimed;
  HRESULT expected;
};

TEST_F(CacheFileTest, FailedCopiesLeaveNoFileOrFolder) {
  // A failing read's own code comes back unchanged. In the last row no read fails: Open claims
  // 400000 but the data ends at 200000. The size argument is 200000 there too, so it is the size
  // from Open that the copy is held to.
  const FailureCase kCases[] = {
      {"medium error at the first read", 0, BO_E_SOURCEREAD, std::nullopt, BO_E_SOURCEREAD},
      {"medium error mid-file", 2, BO_E_SOURCEREAD, std::nullopt, BO_E_SOURCEREAD},
      {"plain read failure", 1, BO_E_WRITEFAILED, std::nullopt, BO_E_WRITEFAILED},
      {"source ends before its size", -1, BO_OK, 400000, BO_E_WRITEFAILED},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    source.bytes = Pattern(200000);
    source.failAt = c.failAt;
    source.failure = c.failure;
    source.claimed = c.claimed;
    std::u16string copy;
    ASSERT_EQ(cache::MakeCachePath(m_cache, u"R:\\deep\\er\\file.bin", &copy), BO_OK);
    EXPECT_EQ(cache::CacheFile(u"R:\\deep\\er\\file.bin", copy, m_cache, 200000, m_progress.Get(), &source), c.expected);
    EXPECT_FALSE(fs::exists(m_scratch / "cache/deep"));
  }
}

TEST_F(CacheFileTest, CancelMidCopyKeepsEarlierCopies) {
  ScriptedSource first;
  first.bytes = Pattern(100000);
  const std::u16string kept = CopyPath("a/kept");
  fs::create_directories(m_scratch / "cache/a");
  // The 300000 passed here exceeds the 100000 bytes the source holds, yet the copy succeeds, since
  // Open reports 100000.
  ASSERT_EQ(cache::CacheFile(u"R:\\a\\kept", kept, m_cache, 300000, m_progress.Get(), &first), BO_OK);

  ScriptedSource second;
  second.bytes = Pattern(200000);
  second.onRead = [&](int read) {
    // Read 1 is the second one, so the abort comes once data has already been delivered and a
    // partial copy has to be removed.
    if (read == 1) m_progress->Abort();
  };
  EXPECT_EQ(cache::CacheFile(u"R:\\a\\cut", CopyPath("a/cut"), m_cache, 300000, m_progress.Get(), &second),
            BO_E_CANCELLED);
  EXPECT_FALSE(fs::exists(m_scratch / "cache/a/cut"));
  // The folder is shared with the cancelled copy, so the clean-up may take away only the cut file.
  EXPECT_EQ(ReadAll(m_scratch / "cache/a/kept"), first.bytes);
}

TEST_F(CacheFileTest, MissingSourceAndUncreatableCopyFail) {
  EXPECT_EQ(cache::CacheFile(Win(m_scratch / "missing"), CopyPath("x"), m_cache, 1, m_progress.Get()), BO_E_WRITEFAILED);
  const std::string source = m_scratch / "present";
  std::ofstream(source) << "abc";
  // CacheFile does not create missing parent folders; the copy's folder must exist beforehand.
  EXPECT_EQ(cache::CacheFile(Win(source), CopyPath("no/such/folder"), m_cache, 3, m_progress.Get()), BO_E_WRITEFAILED);
  // Source and copy are the same file. This counts as success and must leave the bytes alone, as
  // opening the copy for writing would empty its own source.
  EXPECT_EQ(cache::CacheFile(Win(source), Win(source), m_cache, 3, m_progress.Get()), BO_OK);
  EXPECT_EQ(ReadAll(source), "abc");
}

TEST_F(CacheFileTest, LinkInTheCopysPlaceIsReplacedNotFollowed) {
  const std::string outside = m_scratch / "outside";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, m_scratch / "cache/f");
  const std::string source = m_scratch / "src";
  std::ofstream(source) << "new bytes";
  ASSERT_EQ(cache::CacheFile(Win(source), CopyPath("f"), m_cache, 9, m_progress.Get()), BO_OK);
  EXPECT_EQ(ReadAll(outside), "keep");
  // is_symlink looks at the entry itself, so this proves that a regular file took the link's
  // place.
  EXPECT_FALSE(fs::is_symlink(m_scratch / "cache/f"));
  EXPECT_EQ(ReadAll(m_scratch / "cache/f"), "new bytes");
}

TEST_F(CacheFileTest, FileOfAnOpticalMediumAndAnUnreadableMedium) {
  const std::string bytes = Pattern(300000);
  tmtest::ScopedOpticalImage disc(u'R', m_scratch / "optical", {{"BIG.BIN", bytes}});
  ASSERT_TRUE(disc.Loaded());
  ASSERT_EQ(cache::CacheFile(u"R:\\BIG.BIN", CopyPath("whole"), m_cache, bytes.size(), m_progress.Get()), BO_OK);
  EXPECT_EQ(ReadAll(m_scratch / "cache/whole"), bytes);
  // A file the medium does not hold is no failure of the medium.
  EXPECT_EQ(cache::CacheFile(u"R:\\NONE.BIN", CopyPath("none"), m_cache, 1, m_progress.Get()), BO_E_WRITEFAILED);
  // The image loses its last blocks: the medium no longer reads, and no copy is left.
  for (const auto& entry : fs::recursive_directory_iterator(m_scratch / "optical")) {
    // Only a file larger than BIG.BIN's 300000 bytes can be the image holding it. The same test
    // keeps the subtraction of 200000 from going below zero.
    if (entry.is_regular_file() && entry.file_size() > bytes.size()) fs::resize_file(entry.path(), entry.file_size() - 200000);
  }
  EXPECT_EQ(cache::CacheFile(u"R:\\BIG.BIN", CopyPath("cut"), m_cache, bytes.size(), m_progress.Get()), BO_E_SOURCEREAD);
  EXPECT_FALSE(fs::exists(m_scratch / "cache/cut"));
  // The medium left the drive.
  ASSERT_TRUE(plat::EjectMedium(u'R'));
  // An absent medium gives the source-read code, unlike a file absent from a readable medium,
  // which gives BO_E_WRITEFAILED. This step comes last because it empties the drive.
  EXPECT_EQ(cache::CacheFile(u"R:\\BIG.BIN", CopyPath("gone"), m_cache, bytes.size(), m_progress.Get()), BO_E_SOURCEREAD);
  EXPECT_FALSE(fs::exists(m_scratch / "cache/gone"));
}

}  // namespace

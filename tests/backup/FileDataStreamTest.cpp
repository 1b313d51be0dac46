// The file data stream: its format at the edges, the same bytes for every thread count and
// engine buffer size (decoded back by the tests' own decoder), and stops decided in stream
// order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "CipherFixtures.h"
#include "StreamDecoder.h"
#include "backup/Cryptographor.h"
#include "backup/FileDataStream.h"
#include "runtime/ResultCodes.h"

namespace {

// Streams files through CFileDataStream into a target that records what it is given, then decodes
// the bytes and compares them with the source. The fixture writes the sources, plans them all
// ahead and streams them in order, each into a fresh target that can be told to stop before a
// chunk or fail a put. Output for several threads is compared with that of one thread, since
// bytes, offsets and outcomes must not depend on timing. Further cases look at the trailer
// directly or put in a failing cipher or compressor.
constexpr char16_t kPassword[] = u"stream-pass";

// Repeated words give data that compresses well. The generator's sequence is fixed by the C++
// standard, so a seed gives the same text on each platform, and the last word is cut to reach
// exactly n bytes.
std::vector<uint8_t> TextLike(size_t n, unsigned seed) {
  static const char* words[] = {"layout ", "session ", "disc ", "folder ", "file ", "block ", "\n", "track "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const char* w = words[rng() % 8];
    while (*w && out.size() < n) out.push_back(static_cast<uint8_t>(*w++));
  }
  return out;
}

std::vector<uint8_t> Random(size_t n, unsigned seed) { return fixture::RandomBytes(n, seed); }

// Records the stream of each file; may fail a put and stop before a given chunk.
struct RecordingTarget : IStreamTarget {
  std::vector<uint8_t> bytes;
  int puts = 0;
  // Counts from 0, as puts does; -1 is never reached by the counter and so means that no put
  // fails.
  int failPutAt = -1;
  int chunksAsked = 0;
  int stopAt = -1;  // the BeforeChunk call that stops
  bool cancel = false;

  bool Put(const BYTE* data, ULONG size) override {
    // The counter moves on for a refused put too, so just this one fails. With 3, the first three
    // puts are recorded and the fourth leaves bytes unchanged.
    if (puts++ == failPutAt) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool BeforeChunk(bool* cancelled) override {
    *cancelled = cancel;
    // True lets the chunk go out. With stopAt 2 the calls 0 and 1 pass and the third stops, which
    // leaves two chunks; the cancel flag is set on each call, also on those that pass.
    return chunksAsked++ != stopAt;
  }
};

// Starting succeeds and gives a head of zeros, but each Write fails. The failure thus comes after
// the head exists, and finishes shows whether the run was still ended.
struct FailingCipher : IStreamCipher {
  int finishes = 0;
  bool StartEncrypt(BYTE* head, ULONG capacity, ULONG* size) override {
    if (capacity < 1024) return false;
    std::fill(head, head + 1024, 0);
    *size = 1024;
    return true;
  }
  HRESULT Write(BYTE*, ULONG*, ULONG) override { return BO_E_BUSY; }
  void Finish() override { ++finishes; }
};

class FileDataStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fixture::TestFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
    cryptographor.SetPassword(kPassword);
    ASSERT_TRUE(cryptographor.SelectAlgorithm(3));
  }
  // The content is kept in sources in the order of the calls, so a test can find the expected
  // bytes by the index of the path.
  std::u16string Add(const std::string& name, const std::vector<uint8_t>& content) {
    fixture::WriteFile(folder + "/" + name, content);
    sources.push_back(content);
    return fixture::WindowsPath(folder + "/" + name);
  }
  struct Run {
    std::vector<std::vector<uint8_t>> streams;
    std::vector<StreamFileResult> results;
  };
  // Streams every path in turn (planned ahead) with one flags word.
  Run Stream(const std::vector<std::u16string>& paths, ULONG flags, ULONG threads,
             const std::function<void(RecordingTarget&, size_t)>& setUp = {}, Compress2Function compressor = &::compress2) {
    // The stream keeps a pointer to the cipher. Declaring the cipher first makes it outlive the
    // stream, as locals are destroyed in reverse order.
    CCryptographorStreamCipher cipher(&cryptographor);
    CFileDataStream stream(threads, &cipher);
    stream.SetCompressor(compressor);
    std::vector<StreamSource> planned;
    for (const auto& path : paths) planned.push_back({path, flags, 0});
    // The plan lists the same sources, in the same order, as the WriteFile calls that follow.
    stream.Plan(planned);
    Run run;
    for (size_t i = 0; i < paths.size(); ++i) {
      RecordingTarget target;
      if (setUp) setUp(target, i);
      run.results.push_back(stream.WriteFile(planned[i], target, true));
      run.streams.push_back(target.bytes);
    }
    return run;
  }
  std::string folder;
  CCryptographor cryptographor;
  std::vector<std::vector<uint8_t>> sources;
};

std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST_F(FileDataStreamTest, CompressedStreamsAtTheEdges) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
    bool zlib;
    std::vector<uint16_t> entries;  // 1: compressed (any length), 0: stored
    uint32_t lastSize;
  } cases[] = {
      {"empty", {}, true, {}, 65536},
      {"one-chunk", TextLike(65536, 1), true, {1}, 65536},
      {"one-more", TextLike(65537, 2), true, {1, 0}, 1},  // one byte does not shrink
      {"incompressible", Random(150000, 3), true, {0, 0, 0}, 150000 - 131072},
      {"no-zlib", TextLike(70000, 4), false, {0, 0}, 70000 - 65536},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    sources.clear();
    auto path = Add(tc.name, tc.content);
    // A null compressor stands for a missing zlib: the compress flag stays set, yet each chunk
    // must then be stored.
    auto run = Stream({path}, kStreamCompress, 2, {}, tc.zlib ? &::compress2 : nullptr);
    ASSERT_EQ(run.results[0].outcome, StreamOutcome::Done);
    const auto& s = run.streams[0];
    EXPECT_EQ(run.results[0].sourceBytes, tc.content.size());
    EXPECT_EQ(run.results[0].streamBytes, s.size());
    // Ten bytes is the smallest stream, made of the two leading bytes and an eight-byte trailer
    // with no chunk entries, as for the empty file.
    ASSERT_GE(s.size(), 10u);
    EXPECT_EQ(s[0], 8);
    EXPECT_EQ(s[1], 1);
    // The trailer is one 16-bit entry per chunk, then the size of the last chunk and the length of
    // the trailer itself, 32 bits each. For 65,537 bytes there are two entries, so it is 12 bytes
    // long and the last size is 1. An empty file has no entries but a last size of 65536.
    const uint32_t trailer = 2 * static_cast<uint32_t>(tc.entries.size()) + 8;
    EXPECT_EQ(std::vector<uint8_t>(s.end() - 8, s.end() - 4), Le32(tc.lastSize));
    EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()), Le32(trailer));
    const size_t table = s.size() - trailer;
    for (size_t i = 0; i < tc.entries.size(); ++i) {
      // Entries are stored low byte first; zero marks a chunk that was stored as it is.
      const uint16_t entry = static_cast<uint16_t>(s[table + 2 * i] | s[table + 2 * i + 1] << 8);
      EXPECT_EQ(entry != 0, tc.entries[i] != 0) << "chunk " << i;
    }
    // When no chunk is compressed, the bytes between the two leading ones and the table are the
    // source itself. This also holds for the empty file, where the list of entries is empty.
    if (std::all_of(tc.entries.begin(), tc.entries.end(), [](uint16_t e) { return e == 0; })) {
      EXPECT_EQ(std::vector<uint8_t>(s.begin() + 2, s.begin() + static_cast<long>(table)), tc.content);
    }
    EXPECT_EQ(fixture::DecodeStream(s, kStreamCompress), tc.content);
  }
}

// Every flags word and thread count gives one stream per file, and the
// decoder turns it back into the source.
TEST_F(FileDataStreamTest, SameBytesForEveryThreadCount) {
  // Elements of a braced list are evaluated from left to right, so sources is filled in the same
  // order as paths and the index i fits both.
  std::vector<std::u16string> paths = {
      Add("empty", {}),
      Add("byte", {42}),
      Add("small", TextLike(3000, 5)),
      Add("chunk", TextLike(65536, 6)),
      Add("chunk-plus", Random(65537, 7)),
      Add("text", TextLike(300000, 8)),
      Add("random", Random(200000, 9)),
      Add("mixed", [] {
        // The change from text to random data at 100,000 falls inside the second chunk, so the
        // file has a compressible chunk, a mixed one and incompressible ones.
        auto a = TextLike(100000, 10);
        auto b = Random(100000, 11);
        a.insert(a.end(), b.begin(), b.end());
        return a;
      }()),
  };
  for (ULONG flags = 0; flags <= 3; ++flags) {
    // Only the single-threaded run is decoded. The others must equal it byte for byte, which
    // covers their content as well.
    auto reference = Stream(paths, flags, 1);
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(reference.results[i].outcome, StreamOutcome::Done);
      EXPECT_EQ(fixture::DecodeStream(reference.streams[i], flags, kPassword), sources[i]) << "flags " << flags << " file " << i;
    }
    // The longest file, 300,000 bytes, has five chunks, so 8 and 16 threads are more than any
    // single file can occupy.
    for (ULONG threads : {2u, 8u, 16u}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " threads " << threads);
      auto run = Stream(paths, flags, threads);
      EXPECT_EQ(run.streams, reference.streams);
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(run.results[i].outcome, StreamOutcome::Done);
        EXPECT_EQ(run.results[i].streamBytes, run.streams[i].size());
      }
    }
  }
}

// A disc full, a cancel and a failed put in the middle of a file: the same committed bytes,
// source offset and outcome with eight threads as with one.
TEST_F(FileDataStreamTest, StopsAreDecidedInStreamOrder) {
  std::vector<std::u16string> paths = {Add("a", TextLike(400000, 12)), Add("b", Random(300000, 13)),
                                       Add("c", TextLike(200000, 14))};
  struct Case {
    const char* name;
    int stopAt;
    bool cancel;
    int failPutAt;
    StreamOutcome second;
  } cases[] = {
      {"disc-full", 2, false, -1, StreamOutcome::DiscFull},
      {"disc-full-first-chunk", 0, false, -1, StreamOutcome::DiscFull},
      {"cancel", 3, true, -1, StreamOutcome::Cancelled},
      {"put-fails", -1, false, 3, StreamOutcome::TargetFailed},
  };
  for (const auto& tc : cases) {
    for (ULONG flags : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << tc.name << " flags " << flags);
      auto setUp = [&](RecordingTarget& t, size_t file) {
        // Only the middle file is disturbed; the first and last show that its neighbours are
        // unaffected.
        if (file != 1) return;
        t.stopAt = tc.stopAt;
        t.cancel = tc.cancel;
        t.failPutAt = tc.failPutAt;
      };
      auto one = Stream(paths, flags, 1, setUp);
      auto eight = Stream(paths, flags, 8, setUp);
      // Work that threads may have done beyond the stop must not reach the target or change the
      // reported offsets.
      EXPECT_EQ(one.streams, eight.streams);
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(one.results[i].outcome, eight.results[i].outcome);
        EXPECT_EQ(one.results[i].sourceBytes, eight.results[i].sourceBytes);
        EXPECT_EQ(one.results[i].streamBytes, eight.results[i].streamBytes);
      }
      EXPECT_EQ(eight.results[1].outcome, tc.second);
      // Files after a stop are streamed afresh, whole.
      EXPECT_EQ(eight.results[2].outcome, StreamOutcome::Done);
      EXPECT_EQ(fixture::DecodeStream(eight.streams[2], flags, kPassword), sources[2]);
      if (tc.second == StreamOutcome::DiscFull) {
        // A stop before chunk 2 commits chunks 0 and 1, that is 131,072 source bytes, which is
        // also the offset where the rest of the file would continue.
        const ULONGLONG cut = static_cast<ULONGLONG>(tc.stopAt) * kStreamChunkBytes;
        EXPECT_EQ(eight.results[1].sourceBytes, cut);
        // Stopping before the first chunk must leave nothing at all, not even the leading bytes of
        // a stream.
        if (cut == 0) {
          EXPECT_TRUE(eight.streams[1].empty());
        } else {
          // The part on this disc is a whole stream of its own.
          EXPECT_EQ(fixture::DecodeStream(eight.streams[1], flags, kPassword),
                    std::vector<uint8_t>(sources[1].begin(), sources[1].begin() + static_cast<long>(cut)));
        }
      }
    }
  }
}

TEST_F(FileDataStreamTest, ContinuesAFileAtItsOffset) {
  auto content = TextLike(200000, 15);
  auto path = Add("cut", content);
  CCryptographorStreamCipher cipher(&cryptographor);
  CFileDataStream stream(4, &cipher);
  RecordingTarget target;
  // Offset 131,072 is the start of the third chunk. The result counts source bytes from there,
  // 68,928, and not from the beginning of the file; the output decodes without the earlier part.
  auto result = stream.WriteFile({path, 3, 131072}, target, true);
  EXPECT_EQ(result.outcome, StreamOutcome::Done);
  EXPECT_EQ(result.sourceBytes, 200000u - 131072u);
  EXPECT_EQ(fixture::DecodeStream(target.bytes, 3, kPassword),
            std::vector<uint8_t>(content.begin() + 131072, content.end()));
}

TEST_F(FileDataStreamTest, FailuresLeaveNothingInClear) {
  auto path = Add("file", TextLike(100000, 16));
  RecordingTarget target;
  // A chunk the cipher refuses never goes out in clear.
  FailingCipher failing;
  CFileDataStream enciphering(2, &failing);
  // A refusal by the cipher is reported as a target failure. The head that was already made must
  // not go out either, and Finish must be called exactly once.
  EXPECT_EQ(enciphering.WriteFile({path, 3, 0}, target, false).outcome, StreamOutcome::TargetFailed);
  EXPECT_TRUE(target.bytes.empty());
  EXPECT_EQ(failing.finishes, 1);

  // A missing source fails as a source, and the next file streams.
  EXPECT_EQ(enciphering.WriteFile({path + u"-missing", 1, 0}, target, false).outcome, StreamOutcome::SourceFailed);
  // Flags 1 does not use the cipher, so the same object works in spite of the failing one. The
  // target is reused, which is fine only because the two failed calls put nothing into it.
  EXPECT_EQ(enciphering.WriteFile({path, 1, 0}, target, false).outcome, StreamOutcome::Done);
  EXPECT_EQ(fixture::DecodeStream(target.bytes, 1), sources[0]);
}

// A compressor that fails with a short length: the chunk is stored, not taken as compressed.
int FailingCompress(unsigned char*, unsigned long* length, const unsigned char*, unsigned long, int) {
  *length = 10;
  return Z_BUF_ERROR;
}

TEST_F(FileDataStreamTest, OnlyASuccessfulCompressionCounts) {
  auto content = TextLike(100000, 17);
  auto path = Add("file", content);
  auto run = Stream({path}, kStreamCompress, 2, {}, &FailingCompress);
  const auto& s = run.streams[0];
  // Two leading bytes, 100,000 stored bytes, two entries of two bytes and the eight closing bytes
  // make 100,014.
  ASSERT_EQ(s.size(), 2 + content.size() + 2 * 2 + 8);
  // The trailer is 12 bytes long here, so the two entries begin 12 and 10 bytes before the end;
  // these are their low bytes.
  EXPECT_EQ(s[s.size() - 12], 0);
  EXPECT_EQ(s[s.size() - 10], 0);
  EXPECT_EQ(fixture::DecodeStream(s, kStreamCompress), content);
}

}  // namespace

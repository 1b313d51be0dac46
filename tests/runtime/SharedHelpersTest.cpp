/*
 * Exercises free helper functions on real objects: attribute copies and drive comparisons run on
 * AttributeStore containers, and the track-number reader runs on files written to a folder named
 * after the process id. Those files are made under host paths but handed to the reader as Windows
 * paths from plat::ToWindowsPath. Checks of the track reader look at both the result code and an
 * output preset to 99, so a write on failure would show. The remaining tests pass literals to the
 * text, free-space and UTF-16 cutting helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "runtime/AttributeStore.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"
#include "support/WithinTime.h"

namespace {

constexpr ULONG kLongId = 0x2000010;
constexpr ULONG kArrayId = 0x3000001;
constexpr ULONG kStringId = 0x4000001;
constexpr ULONG kDataId = 0x1000001;
constexpr ULONG kBoolId = 0x0000001;

InterfacePtr<IAttributeContainer> NewContainer() {
  return InterfacePtr<IAttributeContainer>(new AttributeStore());
}

// A string that cannot be read becomes a visible marker, so a failed comparison tells a missing
// value from an empty one.
std::u16string StringOf(IAttributeContainer* c, ULONG id) { return ReadString(c, id).value_or(u"<absent>"); }

TEST(SharedHelpersTest, TypedCopiesCarryTheValueOrTheSourcesFailure) {
  auto source = NewContainer();
  auto target = NewContainer();
  const ULONG values[] = {4, 5};
  const BYTE bytes[] = {1, 2, 3};
  source->SetLong(kLongId, 7);
  source->SetBool(kBoolId, true);
  source->SetLongArray(kArrayId, values, 2);
  source->SetString(kStringId, u"text");
  source->SetData(kDataId, bytes, 3);

  EXPECT_EQ(CopyLongAttribute(kLongId, source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(CopyBoolAttribute(kBoolId, source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(CopyLongArrayAttribute(kArrayId, source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(CopyStringAttribute(kStringId, source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(CopyDataAttribute(kDataId, source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(target->GetLong(kLongId), 7u);
  EXPECT_TRUE(target->GetBool(kBoolId));
  EXPECT_EQ(StringOf(target.Get(), kStringId), u"text");
  EXPECT_EQ(ReadLongArray(target.Get(), kArrayId), (std::vector<ULONG>{4, 5}));
  BYTE* data = nullptr;
  ULONG size = 0;
  // GetData hands out a buffer that goes back through the container's own Free. The assertion
  // comes first because the vector below is built from data and size.
  ASSERT_EQ(target->GetData(kDataId, &data, &size), BO_OK);
  EXPECT_EQ(std::vector<BYTE>(data, data + size), (std::vector<BYTE>{1, 2, 3}));
  target->Free(data);

  // Ids the source lacks: the getters' failures come back and the target keeps its values.
  auto empty = NewContainer();
  EXPECT_NE(CopyStringAttribute(kStringId, empty.Get(), target.Get()), BO_OK);
  EXPECT_NE(CopyDataAttribute(kDataId, empty.Get(), target.Get()), BO_OK);
  EXPECT_EQ(StringOf(target.Get(), kStringId), u"text");
  // A missing ULONG reads as 0 and is copied as 0.
  EXPECT_EQ(CopyLongAttribute(kLongId, empty.Get(), target.Get()), BO_OK);
  // The target held 7 from the first copy, so a 0 here shows that the copy wrote the value instead
  // of skipping it.
  EXPECT_EQ(target->GetLong(kLongId), 0u);
}

TEST(SharedHelpersTest, DriveLettersCompareByTheirFirstCharacter) {
  auto lower = NewContainer();
  auto upper = NewContainer();
  auto other = NewContainer();
  auto none = NewContainer();
  lower->SetString(ATTR_DRIVE_LETTER, u"d:");
  upper->SetString(ATTR_DRIVE_LETTER, u"D:\\");
  other->SetString(ATTR_DRIVE_LETTER, u"E:");
  EXPECT_TRUE(IsSameDriveLetter(lower.Get(), upper.Get()));
  EXPECT_FALSE(IsSameDriveLetter(lower.Get(), other.Get()));
  EXPECT_FALSE(IsSameDriveLetter(lower.Get(), none.Get()));
  EXPECT_FALSE(IsSameDriveLetter(none.Get(), lower.Get()));
  // Two null containers count as equal, while a null beside a real drive does not. A container
  // without the attribute matches no real drive, whichever side it is on.
  EXPECT_TRUE(IsSameDriveLetter(nullptr, nullptr));
  EXPECT_FALSE(IsSameDriveLetter(lower.Get(), nullptr));
}

TEST(SharedHelpersTest, TextsCompareWithoutCase) {
  EXPECT_TRUE(StrEqualNoCase(u"abc", u"ABC"));
  // The first letters are U+00E4 and U+00C4, so folding ASCII letters alone would not make these
  // equal.
  EXPECT_TRUE(StrEqualNoCase(u"\u00e4rger", u"\u00c4RGER"));
  EXPECT_FALSE(StrEqualNoCase(u"abc", u"abd"));
  // Null compares equal to the empty text. The cast gives nullptr a character pointer type.
  EXPECT_TRUE(StrEqualNoCase(static_cast<const char16_t*>(nullptr), u""));
}

// The 44-byte CD audio track file with the given version and track number.
std::vector<BYTE> CdaFile(WORD version, WORD track, ULONG chunkSize = 24) {
  // The RIFF size of 36 is the 44-byte file less its first 8 bytes. In the same way the default
  // chunk size of 24 is what follows the first 20 bytes.
  std::vector<BYTE> file = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'C', 'D', 'D', 'A', 'f', 'm', 't', ' '};
  // Appends the low byte first, so 24 is stored as the bytes 24, 0, 0, 0.
  auto put32 = [&](ULONG v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  put32(chunkSize);
  file.push_back(static_cast<BYTE>(version));
  file.push_back(static_cast<BYTE>(version >> 8));
  file.push_back(static_cast<BYTE>(track));
  file.push_back(static_cast<BYTE>(track >> 8));
  // 24 bytes are in place by now and zeros fill the other 20. The length stays 44 whatever
  // chunkSize says, so the chunk case differs from a good file in that field alone.
  file.resize(44, 0);
  return file;
}

class CdaTrackTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    m_folder = plat::TempFolder() + "/cda-" + std::to_string(::getpid());
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  std::u16string Write(const std::string& name, const std::vector<BYTE>& bytes) {
    std::string path = m_folder + "/" + name;
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
    return plat::ToWindowsPath(path);
  }
  std::string m_folder;
};

TEST_F(CdaTrackTest, TrackNumberComesFromAValidHeaderOnly) {
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT result;
    ULONG track;
  } cases[] = {
      {"Track07.cda", CdaFile(1, 7), BO_OK, 7},
      {"version2.cda", CdaFile(2, 7), BO_E_BUSY, 99},
      {"chunk.cda", CdaFile(1, 7, 16), BO_E_BUSY, 99},
      {"short.cda", std::vector<BYTE>(20, 'R'), BO_E_BUSY, 99},
      {"empty.cda", {}, BO_E_BUSY, 99},
  };
  for (const Case& c : cases) {
    // Preset to a number no file here carries, so the failing cases prove that the output is left
    // alone.
    ULONG track = 99;
    EXPECT_EQ(ReadCdaTrackNumber(Write(c.name, c.bytes), &track), c.result) << c.name;
    EXPECT_EQ(track, c.track) << c.name;
  }
  ULONG track = 99;
  // A file that cannot be opened gives a different code from one that opens with a bad header,
  // which gives BO_E_BUSY in the table above.
  EXPECT_EQ(ReadCdaTrackNumber(plat::ToWindowsPath(m_folder + "/missing.cda"), &track), BO_E_WRITEFAILED);
  EXPECT_EQ(ReadCdaTrackNumber(Write("Track01.cda", CdaFile(1, 1)), nullptr), BO_E_INVALIDARG);
  // The name is found without regard to case.
  EXPECT_EQ(ReadCdaTrackNumber(plat::ToWindowsPath(m_folder + "/TRACK07.CDA"), &track), BO_OK);
  // The file matched here is Track07.cda, which the loop above left in the folder.
  EXPECT_EQ(track, 7u);
  // A FIFO or a link to a device under a track file's name cannot be opened, and never blocks.
  ASSERT_EQ(mkfifo((m_folder + "/Track08.cda").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (m_folder + "/Track09.cda").c_str()), 0);
  for (const char* name : {"/Track08.cda", "/Track09.cda"}) {
    // The lambda owns its path and its number, so a call still running when the second is up does
    // not touch this test's locals.
    auto answer = tmtest::WithinTime(std::chrono::seconds(1), [path = plat::ToWindowsPath(m_folder + name)] {
      ULONG number = 0;
      return ReadCdaTrackNumber(path, &number);
    });
    ASSERT_TRUE(answer) << name << " blocked";
    EXPECT_EQ(*answer, BO_E_WRITEFAILED) << name;
  }
}

TEST(SharedHelpersTest, FreeBytesOfAMappedRootAndZeroOtherwise) {
  EXPECT_GT(GetDiskFreeBytes(u"Z:\\"), 0u);
  EXPECT_EQ(GetDiskFreeBytes(u"relative\\path"), 0u);
}

TEST(SharedHelpersTest, CutsKeepSurrogatePairsWhole) {
  std::u16string text = u"ab\U0001F3B5cd";  // a b hi lo c d
  EXPECT_EQ(Utf16HeadLength(text, 10), text.size());
  // A cut after 3 units would part hi at index 2 from lo at index 3, so the head shrinks to 2
  // units.
  EXPECT_EQ(Utf16HeadLength(text, 3), 2u);
  EXPECT_EQ(Utf16HeadLength(text, 4), 4u);
  // The last 3 of 6 units would start at index 3, on lo, so the start moves on to 4. With 4 units
  // it falls on hi at index 2 and stays there.
  EXPECT_EQ(Utf16TailStart(text, 3), 4u);
  EXPECT_EQ(Utf16TailStart(text, 4), 2u);
  EXPECT_EQ(Utf16TailStart(text, 9), 0u);
}

}  // namespace

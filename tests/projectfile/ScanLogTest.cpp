// The reader's scan log: its place, its banner lines, its size limit, cut messages, the
// messages of the key readers and the system attribute.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "projectfile/ScanLog.h"
#include "support/ProjectFileBuilder.h"

namespace {

// The log's host path, for the checks.
std::string HostLogPath() { return plat::ToHostPath(CScanLog::LogPath()).value_or(""); }

// Works on raw bytes, so the checks can see the \r\n pairs. The tests call it after the block
// holding the log has ended, when the closing banner is in the file.
std::string LogText() {
  const auto bytes = tmtest::ReadBytes(HostLogPath());
  return std::string(bytes.begin(), bytes.end());
}

// Resumes one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class ScanLogTest : public ::testing::Test {
 protected:
  // The log has one fixed path shared by the tests, so text left from an earlier run would spoil
  // the searches. The error_code overload keeps a file that isn't there from throwing.
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove(HostLogPath(), ec);
  }
};

}  // namespace

TEST_F(ScanLogTest, LivesInTheApplicationDataFolderWithBannersInTextMode) {
  const std::string path = HostLogPath();
  EXPECT_EQ(path, plat::AppDataFolder() + "/Bexil/Tallowmere/infscan.log");
  {
    CScanLog log;
    ASSERT_TRUE(log.IsOpen());
    EXPECT_TRUE(log.Printf(u"value %d\n", 7));
    EXPECT_FALSE(log.Write(nullptr, 0));
    const char16_t text[] = u"abc";
    EXPECT_TRUE(log.Write(text, 3));
  }
  const std::string text = LogText();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("\r\n--- Opening Log: ", 0), 0u);
  EXPECT_NE(text.find("value 7\r\n"), std::string::npos);
  // "abc" was written without a line end, so the break before the closing line comes from the
  // banner itself.
  EXPECT_NE(text.find("abc\r\n--- Closing Log ---\r\n\r\n"), std::string::npos);
  EXPECT_NE(plat::GetFileAttributes(path) & plat::FILE_ATTRIBUTE_SYSTEM, 0u);
}

TEST_F(ScanLogTest, AnOverSizedLogStartsAgainAndMessagesAreCut) {
  const std::string path = HostLogPath();
  { CScanLog create; }
  // The filler is a letter that the later search expects nowhere, so a single x left over would
  // show that old content survived.
  ASSERT_TRUE(tmtest::WriteBytes(path, std::vector<uint8_t>(6000000, 'x')));
  {
    CScanLog log;
    EXPECT_TRUE(log.Printf(u"%s\n", std::u16string(300, u'm')));
  }
  const std::string text = LogText();
  // The first log object wrote an opening banner as well; a count of 1 shows that it went with the
  // old content.
  EXPECT_EQ(Count(text, "--- Opening Log"), 1u);
  EXPECT_EQ(text.find('x'), std::string::npos);
  // The message is 300 letters plus a newline, and 256 letters remain. The cut takes the newline
  // too: had it survived, two line breaks would stand before the closing banner. The next check
  // rules out a 257th letter.
  EXPECT_NE(text.find(std::string(256, 'm') + "\r\n--- Closing"), std::string::npos);
  EXPECT_EQ(text.find(std::string(257, 'm')), std::string::npos);
}

TEST_F(ScanLogTest, ReaderReportsUnknownKeysAndFields) {
  const std::string folder = tmtest::FreshTestFolder("ScanLogReader");
  tmtest::ProjectFileBuilder b;
  // Plants one bad item for each message: the key Bogus, a 7 without its asterisk in the directory
  // entry, and the field Q1 in the file entry. The reader calls below must still succeed, since
  // such items are logged and don't stop the reading.
  b.Head().Lines({u"[ProjectSettings]", u"Bogus=1", u"[BackUpInfo]", u":FIRSTLEVELDIRECTORIES", u"1=\"C:\\\"=\"C\",7",
                  u":/FIRSTLEVELDIRECTORIES", u":PATHTABLE", u":/PATHTABLE", u":TREE", u"\"f\"=\"f\",*0,#1,Q1,",
                  u":/TREE"});
  ASSERT_TRUE(b.WriteTo(folder + "/p.kfl"));
  const std::u16string path = plat::ToWindowsPath(folder + "/p.kfl");
  {
    CInfReader reader;
    ASSERT_TRUE(reader.ReadNonLayoutSections(path));
    ASSERT_TRUE(reader.ReadLayoutSectionStart(path, false));
    std::unique_ptr<InfFolderGroup> g;
    ASSERT_TRUE(reader.GetNextData(g));
  }
  const std::string text = LogText();
  EXPECT_NE(text.find("Opening file: "), std::string::npos);
  // The messages are compared letter for letter, spelling included, so rewording one in the reader
  // breaks these checks.
  EXPECT_NE(text.find("Unrecgonized filed in ReadProjectSettings():\r\n\tBogus=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("Unrecognized filed in ReadFirstleveldir():\r\n\t1=\"C:\\\"=\"C\",7"), std::string::npos);
  EXPECT_NE(text.find("Unrecgonized field in ParseFileEntry():\r\n\t\"f\"=\"f\",*0,#1,Q1,\r\n"), std::string::npos);
}

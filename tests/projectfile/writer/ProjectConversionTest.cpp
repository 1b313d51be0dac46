// Conversion of a backup of the older form: the rules of the master's lines as one table,
// the layout file, and the conversion's own outcomes (no source, target there, a failing
// second file that leaves no target, names that would leave the base folders).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "platform/WinErrors.h"
#include "projectfile/InfReader.h"
#include "projectfile/ProjectConversion.h"
#include "runtime/ResultCodes.h"
#include "support/FakeProjectSource.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::ProjectFileBuilder;

// Every line gets its CR LF, the last one too, so an empty entry stands for a blank line and an
// empty list gives an empty text.
std::u16string Joined(std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  for (auto line : lines) text.append(line).append(u"\r\n");
  return text;
}

// T65000000 is the hexadecimal form of the time 0x65000000 that the table test passes to
// ConvertedProjectHead; the two have to change together. LAYOUT_1.inf is the second file the
// conversion writes beside the master.
const std::u16string kHistory = u":HISTORY\r\n1=\"LAYOUT_1.inf\",B0,V\"NotYetBurned\",T65000000,S210,N1\r\n:/HISTORY\r\n";
const std::u16string kDefaults = Joined({u"[CryptInfo]", u"Encryption=0", u"Provider=", u"Disguised=0", u"",
                                         u"[CompressionInfo]", u"Compression=0", u""});

TEST(ProjectConversion, MasterLinesFollowTheRules) {
  struct Case {
    const char* what;
    std::u16string legacy, converted;
  };
  // The converted texts leave out the history block, because each converted head ends with the
  // same one and the loop appends it. The two KFLVer lines show that the whole value counts: 70
  // becomes 80, while 7 stays. In the crypt case the unrelated [Other] section between [CryptInfo]
  // and [BackUpInfo] disappears as well.
  const std::vector<Case> cases = {
      {"version tag in any case", Joined({u"[bexilinf20]"}), Joined({u"[BexilINF80]"})},
      {"format version", Joined({u"KFLVer=70", u"KFLVer=7"}), Joined({u"KFLVer=80", u"KFLVer=7"})},
      {"filter after PostValidate", Joined({u"PostValidate=1"}),
       Joined({u"PostValidate=1", u"FilterType=2", u"FilterString=.$cr;exclude-system"})},
      {"old crypt section replaced up to the backup", Joined({u"[CryptInfo]", u"Encryption=1", u"[Other]", u"[BackUpInfo]", u"X=1"}),
       kDefaults + Joined({u"[BackUpInfo]", u"X=1"})},
      {"defaults before the backup without crypt section", Joined({u"[BackUpInfo]"}), kDefaults + Joined({u"[BackUpInfo]"})},
      {"backup values after the project id", Joined({u"Project ID=abc"}),
       Joined({u"Project ID=abc", u"Content Type=1", u"No Split Overspan=0", u"Default Target Device=", u"Scheduled=0", u""})},
      {"old history and the rest dropped", Joined({u"A=1", u":HISTORY", u"1=\"x\"", u":/HISTORY", u"[Later]"}), Joined({u"A=1"})},
      {"keys tested case-sensitively", Joined({u"kflver=70", u"postvalidate=1"}), Joined({u"kflver=70", u"postvalidate=1"})},
      {"lines beyond 1,023 characters whole", Joined({u"Description=" + std::u16string(3000, u'd')}),
       Joined({u"Description=" + std::u16string(3000, u'd')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tmtest::Narrow(ConvertedProjectHead(c.legacy, 0x65000000)), tmtest::Narrow(c.converted + kHistory));
  }
}

TEST(ProjectConversion, LayoutFileKeepsTheFirstLevelFolders) {
  const std::u16string legacy = Joined({u"[DiscLayout]", u":FIRSTLEVELDIRECTORIES", u"1=\"Z:\\docs\"=\"docs\",*1",
                                        u"exclude=\"*.tmp\"", u":/FIRSTLEVELDIRECTORIES", u":TREE", u"junk"});
  // Only the lines between the first-level markers are carried over. The label table, path table
  // and tree come out empty, and the junk after the old :TREE is gone.
  ProjectFileBuilder expected;
  expected.Head().Lines({u"", u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u"", u"", u":FIRSTLEVELDIRECTORIES",
                         u"1=\"Z:\\docs\"=\"docs\",*1", u"exclude=\"*.tmp\"", u":/FIRSTLEVELDIRECTORIES", u"",
                         u":VOLUMELABELTABLE", u":/VOLUMELABELTABLE", u"", u":PATHTABLE", u":/PATHTABLE", u"",
                         u":TREE", u":/TREE", u"", u":/LAYOUT"});
  EXPECT_EQ(tmtest::Narrow(ConvertedLayoutFile(legacy)), tmtest::Narrow(expected.Text()));
  // Without a first-level block the result is an empty text, not a layout file with empty tables.
  EXPECT_EQ(ConvertedLayoutFile(Joined({u"[DiscLayout]"})), u"");
}

class ProjectConversionFiles : public ::testing::Test {
 protected:
  // The old form holds settings, first-level folders and history in one master. Only the base
  // folder "new" is created here, so the conversion has to make "Weekly" below it.
  void SetUp() override {
    root = tmtest::FreshTestFolder("conversion");
    std::filesystem::create_directories(root + "/old/Weekly");
    std::filesystem::create_directories(root + "/new");
    ProjectFileBuilder legacy;
    legacy.Head(u"[BexilINF20]")
        .Lines({u"", u"[ProjectSettings]", u"KFLVer=70", u"PostValidate=0", u"", u"[BackUpInfo]", u"Project ID=x",
                u"", u"[DiscLayout]", u":FIRSTLEVELDIRECTORIES", u"1=\"Z:\\docs\"=\"docs\",*1", u":/FIRSTLEVELDIRECTORIES",
                u":HISTORY", u"1=\"old\"", u":/HISTORY"});
    ASSERT_TRUE(legacy.WriteTo(root + "/old/Weekly/LAYOUT.kfl"));
  }
  std::u16string Win(const std::string& p) { return plat::ToWindowsPath(root + "/" + p); }
  std::string root;
};

TEST_F(ProjectConversionFiles, ConvertsOnceAndRefusesAnExistingTarget) {
  ASSERT_EQ(ConvertLegacyLayoutFile(u"Weekly", Win("old"), Win("new")), BO_OK);
  CInfReader reader;
  ASSERT_TRUE(reader.ReadLayoutKfl(Win("new/Weekly"), 1, 8));
  // The fatal checks stop the test before a null backup record or an empty list would be used
  // below.
  ASSERT_NE(reader.BackupInfo(), nullptr);
  // The old master's history line "old" must not come through; the one entry left is the
  // conversion's own, labelled NotYetBurned.
  ASSERT_EQ(reader.BackupInfo()->history.size(), 1u);
  EXPECT_EQ(reader.BackupInfo()->history[0].cBaseVolumelabel, u"NotYetBurned");
  ASSERT_EQ(reader.BackupInfo()->firstLevel.size(), 1u);
  EXPECT_EQ(reader.BackupInfo()->firstLevel[0].cDiskPath, u"Z:\\docs");
  // Both files begin with the byte-order mark.
  for (const char* file : {"/new/Weekly/LAYOUT.kfl", "/new/Weekly/LAYOUT_1.inf"}) {
    const auto bytes = tmtest::ReadBytes(root + file);
    // The size is checked first because the next two lines index the bytes. FF FE is the mark of
    // little-endian UTF-16.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
  }
  // The bytes are taken before the second call, so the comparison shows that a refused conversion
  // has not rewritten the target.
  const auto before = tmtest::ReadBytes(root + "/new/Weekly/LAYOUT.kfl");
  EXPECT_EQ(ConvertLegacyLayoutFile(u"Weekly", Win("old"), Win("new")), BO_E_WRITEFAILED);
  EXPECT_EQ(tmtest::ReadBytes(root + "/new/Weekly/LAYOUT.kfl"), before);
}

TEST_F(ProjectConversionFiles, FailingSecondFileLeavesNoTarget) {
  int writes = 0;
  // The first write really reaches the disk and only the second reports a full one, so there is a
  // finished file to take back. The counter is captured by reference and has to outlive the
  // lambda.
  auto failSecond = [&](std::u16string_view path, const std::vector<uint8_t>& bytes) -> DWORD {
    if (++writes == 2) return plat::ERROR_DISK_FULL;
    return plat::WriteWholeFileW(path, bytes.data(), bytes.size());
  };
  EXPECT_EQ(ConvertLegacyLayoutFile(u"Weekly", Win("old"), Win("new"), failSecond), BO_E_BUSY);
  // Not even the "Weekly" folder may stay behind. The retry below depends on that: a target left
  // there would end it with BO_E_WRITEFAILED, as in the test above.
  EXPECT_TRUE(std::filesystem::is_empty(root + "/new"));
  EXPECT_EQ(ConvertLegacyLayoutFile(u"Weekly", Win("old"), Win("new")), BO_OK);
}

TEST_F(ProjectConversionFiles, RefusesNamesAndMissingSources) {
  // The names cover the empty one, both dot names, either separator, a drive prefix and a control
  // character.
  for (const char16_t* name : {u"..", u".", u"", u"..\\x", u"a\\b", u"a/b", u"C:x", u"a\nb"}) {
    SCOPED_TRACE(tmtest::Narrow(name));
    EXPECT_EQ(ConvertLegacyLayoutFile(name, Win("old"), Win("new")), BO_E_BUSY);
  }
  EXPECT_EQ(ConvertLegacyLayoutFile(u"Missing", Win("old"), Win("new")), BO_E_BUSY);
  // A master that does not read back as a current one (no [BackUpInfo]) converts nothing.
  std::filesystem::create_directories(root + "/old/Plain");
  ASSERT_TRUE(ProjectFileBuilder().Head(u"[BexilINF20]").Lines({u"[ProjectSettings]"}).WriteTo(root + "/old/Plain/LAYOUT.kfl"));
  EXPECT_EQ(ConvertLegacyLayoutFile(u"Plain", Win("old"), Win("new")), BO_E_BUSY);
  // One look at the end covers the whole test: no refused name, missing source or unusable master
  // has left a file or folder in "new".
  EXPECT_TRUE(std::filesystem::is_empty(root + "/new"));
}

}  // namespace

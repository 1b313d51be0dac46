// The engine helpers that need no engine object: numbered labels, time stamps, UUID text,
// folders along a path, registry look-ups, filter texts, temporary files and attribute text.
#include "runtime/OrvathHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// Gives an empty folder on each call, so files from an earlier run cannot satisfy or disturb a
// check. An empty TM_TEST_HOME counts as unset.
std::string TestFolder(const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string folder = std::string(home && *home ? home : "/tmp/tm-orvathhelper") + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The placeholder keeps a label that was not set distinguishable from one set to an empty text.
std::u16string Label(IAttributeContainer* container) {
  return ReadString(container, ATTR_VOLUME_LABEL).value_or(u"<none>");
}

TEST(OrvathHelper, NumberedVolumeLabels) {
  struct Case {
    ULONG maximum;
    const char16_t* base;
    ULONG number;
    const char16_t* expected;
  };
  // The suffix is an underscore and the number with at least two digits, and the base is cut to
  // make room for it. With a maximum of 11, number 3 gives a suffix of 3 characters and leaves 8
  // for the base, MYBACKUP; number 12345 gives a suffix of 6 and leaves 5, MYBAC.
  const Case cases[] = {
      {11, u"MYBACKUPDISC", 3, u"MYBACKUP_03"},
      {11, u"DISC", 3, u"DISC_03"},
      {11, u"MYBACKUP", 0, u"MYBACKUP_00"},
      {11, u"MYBACKUPDISC", 100, u"MYBACKU_100"},  // a longer suffix takes more of the base
      {11, u"MYBACKUPDISC", 12345, u"MYBAC_12345"},
      {3, u"DISC", 7, u"_07"},
      {2, u"DISC", 7, u"_0"},                     // a maximum below the suffix: cut, never past it
      {0, u"A VERY LONG VOLUME LABEL", 7, u"A VERY LONG VOLUME LABEL_07"},  // 0: no limit
      {11, u"", 5, u"_05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.expected));
    // A new container for each case, so a label from the case before cannot pass for this one's
    // result.
    InterfacePtr<CAttributeContainerConcreate> project;
    ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(project.Put()), BO_OK);
    project->SetLong(ATTR_MAXIMUM_VOLUME_ID_LENGTH_IN_CHARACTERS_FOR_SELECTED_FILE_SYSTEM, c.maximum);
    std::u16string out;
    // The label goes both to the container's attribute and to the optional output text, and the
    // two must agree.
    EXPECT_EQ(SetNumberedVolumeLabel(project.Get(), c.number, c.base, &out), BO_OK);
    EXPECT_EQ(Label(project.Get()), c.expected);
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_EQ(SetNumberedVolumeLabel(nullptr, 1, u"X"), BO_E_INVALIDARG);
}

TEST(OrvathHelper, TimeStampAndUuid) {
  // tm_year counts from 1900 and tm_mon from 0, so 110 and 2 mean March 2010 and give 1003 at the
  // start of the stamp.
  std::tm local{};
  local.tm_year = 110;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  EXPECT_EQ(MakeTimeStamp(local), u"100304_0506");
  // The stamp of the current time can be checked by length alone: six date digits, an underscore
  // and four time digits.
  EXPECT_EQ(MakeTimeStamp().size(), 11u);
  std::u16string a = CreateUuidString(), b = CreateUuidString();
  // 32 hex digits and four hyphens, which leaves no room for braces.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, plat::ToLower(a));
}

TEST(OrvathHelper, CreateNewDirAlongAPath) {
  std::string host = TestFolder("newdir");
  std::u16string base = plat::ToWindowsPath(host);
  // Creation is repeatable: existing folders along the path are accepted, missing ones are made in
  // one call, and a closing backslash changes nothing.
  ASSERT_TRUE(CreateNewDir((base + u"\\a").c_str()));
  ASSERT_TRUE(CreateNewDir((base + u"\\a\\b\\c").c_str()));  // a exists already
  EXPECT_TRUE(plat::FolderExists(host + "/a/b/c"));
  EXPECT_TRUE(CreateNewDir((base + u"\\a\\b\\c\\").c_str()));

  // 259 characters are made, 260 refused.
  std::u16string path = base + u"\\";
  while (path.size() < 259) {
    // Parts of about 100 characters stay under the usual 255-byte limit for one name, so the
    // length of the whole path is what gets tested.
    size_t part = std::min<size_t>(100, 259 - path.size());
    path += std::u16string(part, u'x');
    // A separator is added if at least one character can still follow it. At 258 the loop appends
    // one more x instead, so the path of 259 ends in a name and not in a backslash.
    if (path.size() < 258) path += u"\\";
  }
  ASSERT_EQ(path.size(), 259u);
  EXPECT_TRUE(CreateNewDir(path.c_str()));
  EXPECT_TRUE(plat::FolderExists(*plat::ToHostPath(path)));
  // Differs from the accepted path in the last name alone, and its parent folders exist by now, so
  // the refusal comes from the length of 260.
  std::u16string longer = path + u"y";
  EXPECT_FALSE(CreateNewDir(longer.c_str()));
  EXPECT_FALSE(plat::FolderExists(*plat::ToHostPath(longer)));

  // No path, a bare drive, a path relative to a drive or to the current folder, a network share
  // and a drive that is not a letter: a path has to start with a drive letter, a colon and a
  // backslash.
  const char16_t* refused[] = {nullptr, u"", u"Z:", u"Z:relative", u"relative\\a", u"\\\\server\\share\\a",
                               u"1:\\a"};
  for (const char16_t* bad : refused) EXPECT_FALSE(CreateNewDir(bad)) << (bad ? plat::Utf16ToUtf8(bad) : "null");
  // Two steps up from a lead out of the test folder. The next check looks where the folder would
  // have landed, beside the test folder.
  EXPECT_FALSE(CreateNewDir((base + u"\\a\\..\\..\\escape").c_str()));
  EXPECT_FALSE(plat::FolderExists(host + "/../escape"));
  // A file in the way is a failure.
  ASSERT_TRUE(plat::WriteFileAtomic(host + "/file", "x", 1));
  EXPECT_FALSE(CreateNewDir((base + u"\\file\\sub").c_str()));
}

TEST(OrvathHelper, FilterPatterns) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> patterns;
  };
  // Semicolon and comma both separate, empty pieces are dropped, and the two exclude words are
  // taken out because they are options and not patterns.
  const Case cases[] = {
      {u"*.tmp;exclude-hidden,*.bak", {u"*.tmp", u"*.bak"}},
      {u";;*.a,,;", {u"*.a"}},
      {u" *.a ; b", {u" *.a ", u" b"}},  // blanks are kept
      {u"exclude-system;exclude-hidden", {}},
      {u"EXCLUDE-SYSTEM", {u"EXCLUDE-SYSTEM"}},  // exact words only
      {u"", {}},
  };
  for (const Case& c : cases) {
    // The old entry must be gone afterwards: the function replaces the list and does not append to
    // it.
    std::vector<std::u16string> patterns{u"stale"};
    EXPECT_TRUE(SplitFilterPatterns(c.text, patterns));
    EXPECT_EQ(patterns, c.patterns) << plat::Utf16ToUtf8(c.text);
  }
  InterfacePtr<CAttributeContainerConcreate> allocator;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(allocator.Put()), BO_OK);
  // A value no case produces, so the later checks prove that the count is written.
  ULONG count = 99;
  char16_t** array = MakeFilterPatternArray(allocator.Get(), &count, u"*.tmp;exclude-hidden,*.bak");
  ASSERT_TRUE(array);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(array[0]), u"*.tmp");
  EXPECT_EQ(std::u16string(array[1]), u"*.bak");
  // The array goes back through the container that allocated it, with the count received alongside
  // it.
  FreeFilterPatternArray(allocator.Get(), array, count);
  // When no pattern remains there is no array to free: the result is null and the count is reset
  // to 0.
  EXPECT_EQ(MakeFilterPatternArray(allocator.Get(), &count, u"exclude-hidden"), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(MakeFilterPatternArray(allocator.Get(), &count, nullptr), nullptr);
}

TEST(OrvathHelper, RegistryPathsAreBounded) {
  using plat::reg::Hive;
  const char* appKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RoVudovu10.exe";
  const char* versionKey = "Software\\Microsoft\\windows\\CurrentVersion";
  // Registry values outlast a test run, so both entries are removed before the look-ups that
  // expect nothing.
  plat::reg::DeleteKey(Hive::LocalMachine, appKey);
  plat::reg::DeleteValue(Hive::LocalMachine, versionKey, "CommonFilesDir");
  EXPECT_EQ(GetAppPath(u"RoVudovu10.exe"), u"");
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, appKey, "Path", "Z:\\Programs\\Bexil"));
  EXPECT_EQ(GetAppPath(u"RoVudovu10.exe"), u"Z:\\Programs\\Bexil");
  // 1023 characters and the terminator fill the 2048-byte buffer; one more does not fit.
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, appKey, "Path", std::string(1023, 'p')));
  EXPECT_EQ(GetAppPath(u"RoVudovu10.exe").size(), 1023u);
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, appKey, "Path", std::string(1024, 'p')));
  EXPECT_EQ(GetAppPath(u"RoVudovu10.exe"), u"");

  ASSERT_TRUE(plat::reg::CreateKey(Hive::LocalMachine, versionKey));
  EXPECT_EQ(GetSharedDllFolder(), u"");  // the key opens but has no value
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, versionKey, "CommonFilesDir", "Z:\\Common Files"));
  EXPECT_EQ(GetSharedDllFolder(), u"Z:\\Common Files\\Bexil shared\\DllShared\\");
  // The joined folder must fit 1024 characters with its terminator.
  std::string common(1023 - 24, 'c');  // "\\Bexil shared\\DllShared\\" adds 24
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, versionKey, "CommonFilesDir", common));
  EXPECT_EQ(GetSharedDllFolder().size(), 1023u);
  // 1000 characters and the 24 added make 1024, leaving no place for the terminator. The answer is
  // then empty, not a shortened path.
  ASSERT_TRUE(plat::reg::SetString(Hive::LocalMachine, versionKey, "CommonFilesDir", common + "c"));
  EXPECT_EQ(GetSharedDllFolder(), u"");
}

TEST(OrvathHelper, TempFilesAreCreatedExclusively) {
  std::u16string first = MakeTempFileName(nullptr);
  // The first file still exists at this point, so its name is taken and the second call has to
  // find another.
  std::u16string second = MakeTempFileName(nullptr);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(plat::FileNamePart(first).rfind(u"bexi_tm", 0), 0u);
  auto host = plat::ToHostPath(first);
  ASSERT_TRUE(host);
  struct stat st {};
  ASSERT_EQ(::stat(host->c_str(), &st), 0);
  // The call has created the file, not just chosen a name, and only its owner may read and write
  // it. Removing it is left to the caller.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove(*host);
  std::filesystem::remove(*plat::ToHostPath(second));
}

TEST(OrvathHelper, AttributeTextAndShortNames) {
  InterfacePtr<CAttributeContainerConcreate> container;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(container.Put()), BO_OK);
  // An attribute that is not set and a null container both read as empty text, so callers cannot
  // tell them apart by the result.
  EXPECT_EQ(GetAttributeString(container.Get(), ATTR_VOLUME_LABEL), u"");
  container->SetString(ATTR_VOLUME_LABEL, u"LABEL");
  EXPECT_EQ(GetAttributeString(container.Get(), ATTR_VOLUME_LABEL), u"LABEL");
  EXPECT_EQ(GetAttributeString(nullptr, ATTR_VOLUME_LABEL), u"");

  std::string host = TestFolder("shortnames");
  ASSERT_TRUE(plat::WriteFileAtomic(host + "/Long File Name.text", "x", 1));
  std::u16string folder = plat::ToWindowsPath(host);
  // The answer is the name as stored on disk, without its folder, whatever case the request used.
  EXPECT_EQ(GetShortFileName(folder + u"\\long file name.TEXT"), u"Long File Name.text");
  EXPECT_EQ(GetShortFileName(folder + u"\\*.text"), u"Long File Name.text");
  // The question mark stands for the blank after Long, and the star for the rest of the name.
  EXPECT_EQ(GetShortFileName(folder + u"\\Long?File*"), u"Long File Name.text");
  EXPECT_EQ(GetShortFileName(folder + u"\\missing.txt"), u"");
}

}  // namespace

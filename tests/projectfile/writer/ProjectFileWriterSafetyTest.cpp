// The writer never leaves a cut file: a fault at any write, flush or rename of a save or of
// an in-place edit leaves the old bytes; values the reader would read back differently are
// refused with the node or key named; the in-place edits change only what they are asked to.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/FakeProjectSource.h"
#include "support/ProjectFileBuilder.h"

namespace {

using tmtest::FakeProjectSource;
using tmtest::ProjectFileBuilder;

// The platform's replacement with a fault at step failAt (0-based over every Write, Flush and
// Commit); a faulted Commit abandons, as a failed rename does.
class FaultyOutput : public IProjectFileOutput {
 public:
  FaultyOutput(int failAt, int* steps) : m_real(MakeProjectFileReplacement()), m_failAt(failAt), m_steps(steps) {}
  DWORD Begin(std::u16string_view path) override { return m_real->Begin(path); }
  DWORD Write(const void* data, size_t size) override { return Step() ? plat::ERROR_DISK_FULL : m_real->Write(data, size); }
  DWORD Flush() override { return Step() ? plat::ERROR_WRITE_FAULT : m_real->Flush(); }
  DWORD Commit() override {
    if (!Step()) return m_real->Commit();
    m_real->Abandon();
    return plat::ERROR_ACCESS_DENIED;
  }
  void Abandon() override { m_real->Abandon(); }

 private:
  bool Step() { return (*m_steps)++ == m_failAt; }
  std::unique_ptr<IProjectFileOutput> m_real;
  int m_failAt;
  int* m_steps;
};

class ProjectFileWriterSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = tmtest::FreshTestFolder("writer_safety"); }
  std::u16string Path(const std::string& name) { return plat::ToWindowsPath(folder + "/" + name); }
  std::vector<uint8_t> Bytes(const std::string& name) { return tmtest::ReadBytes(folder + "/" + name); }
  size_t FilesInFolder() {
    size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }
  // Runs edit with a fault at every step in turn until a run meets none: each faulted run
  // answers false and leaves the old bytes and no other file; the clean run gives the new.
  void EveryFault(const std::string& name, const std::function<bool(CProjectFileWriter&)>& edit) {
    const std::vector<uint8_t> before = Bytes(name);
    const size_t files = FilesInFolder();
    for (int failAt = 0;; ++failAt) {
      SCOPED_TRACE(failAt);
      int steps = 0;
      CProjectFileWriter writer;
      writer.SetOutputFactory([&] { return std::make_unique<FaultyOutput>(failAt, &steps); });
      const bool ok = edit(writer);
      if (steps <= failAt) {
        EXPECT_TRUE(ok) << tmtest::Narrow(writer.LastError());
        EXPECT_NE(Bytes(name), before);
        EXPECT_GE(failAt, 3);  // at least a write, the flush and the rename were faulted
        break;
      }
      EXPECT_FALSE(ok);
      EXPECT_FALSE(writer.LastError().empty());
      EXPECT_EQ(Bytes(name), before);
      EXPECT_EQ(FilesInFolder(), files);
      ASSERT_LT(failAt, 1000);
    }
  }
  std::string folder;
};

TEST_F(ProjectFileWriterSafetyTest, SaveFaultsLeaveTheOldFile) {
  FakeProjectSource project;
  // Enough records for several writes of the text stream.
  tmtest::BuildGrid(project.tree.root.Get(), 40, 500);
  ASSERT_TRUE(tmtest::WriteBytes(folder + "/p.kfp", {0xFF, 0xFE, 'o', 0}));
  EveryFault("p.kfp", [&](CProjectFileWriter& w) { return w.WriteProjectFile(kWriteDataProject, &project, Path("p.kfp"), 1, 0); });
}

TEST_F(ProjectFileWriterSafetyTest, EditFaultsLeaveTheOldFile) {
  FakeProjectSource project;
  project.backup.emplace();
  project.layout->SetString(ATTR_BACKUP_NAME, u"Old name");
  CProjectFileWriter first;
  ASSERT_TRUE(first.WriteProjectFile(kWriteBackupMaster, &project, Path("LAYOUT.kfl"), 1, 0));
  EveryFault("LAYOUT.kfl", [&](CProjectFileWriter& w) {
    return w.WriteProjectFileValue(u"[BackUpInfo]", u"Project Name", u"New name", Path("LAYOUT.kfl"));
  });
  project.Settings().Set(0x2500001, u"changed");
  EveryFault("LAYOUT.kfl", [&](CProjectFileWriter& w) { return w.ReplaceApplicationSettings(&project, Path("LAYOUT.kfl")); });
}

// A read-only or hidden file is replaced; the result is marked as system only.
TEST_F(ProjectFileWriterSafetyTest, ReadOnlyFileIsReplaced) {
  FakeProjectSource project;
  ASSERT_TRUE(tmtest::WriteBytes(folder + "/ro.kfp", {1}));
  ASSERT_EQ(plat::SetFileAttributesW(Path("ro.kfp"), plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN), 0u);
  CProjectFileWriter writer;
  ASSERT_TRUE(writer.WriteProjectFile(kWriteDataProject, &project, Path("ro.kfp"), 1, 0));
  const DWORD attributes = plat::GetFileAttributesW(Path("ro.kfp"));
  EXPECT_EQ(attributes & (plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM),
            plat::FILE_ATTRIBUTE_SYSTEM);
  EXPECT_GT(Bytes("ro.kfp").size(), 100u);
}

// Values that would read back differently make the save fail, name what is wrong and leave
// the old file; a quoted name may hold "=" and ",".
TEST_F(ProjectFileWriterSafetyTest, UnstorableValuesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(FakeProjectSource&)> set;
    std::string named;  // a piece of the error text
  };
  auto file = [](FakeProjectSource& p, const std::u16string& source) {
    InterfacePtr<ILayoutNode> node;
    tmtest::AddOffline(p.tree.root.Get(), u"f.txt", 1, node.Put(), u"", source);
    return node;
  };
  const std::vector<Case> cases = {
      {"line break in a setting", [](FakeProjectSource& p) { p.tree.fileSystem->SetString(ATTR_PUBLISHER_ID, u"x\r\n[Foo]"); },
       "\"Publisher\": character U+000D"},
      {"line break in the filter", [](FakeProjectSource& p) { p.layout->SetString(AttrFileFilterText, u"a\nb"); },
       "\"FilterString\""},
      {"quote in a settings record", [](FakeProjectSource& p) { p.Settings().Set(0x2500001, u"say \"hi\""); },
       "setting 0x2500001"},
      {"label over its field", [](FakeProjectSource& p) { p.tree.fileSystem->SetString(ATTR_VOLUME_LABEL, std::u16string(260, u'L').c_str()); },
       "\"VolumeLabel\": 260 characters"},
      {"quote in a file name", [&](FakeProjectSource& p) { file(p, u"Z:\\src\\f.txt")->SetString(ATTR_LONG_NAME, u"a\"b"); },
       "name of \"\\a\"b\": character '\"'"},
      {"equals sign in a source folder", [&](FakeProjectSource& p) { file(p, u"Z:\\a=b\\f.txt"); },
       "source folder of \"\\f.txt\": character '='"},
      {"equals sign in a volume label", [&](FakeProjectSource& p) { file(p, u"Z:\\src\\f.txt")->SetString(ATTR_VOLUME_LABEL, u"A=B"); },
       "volume label of \"\\f.txt\": character '='"},
      {"comma in a short folder path", [](FakeProjectSource& p) { tmtest::AddFolder(p.tree.root.Get(), u"long", u"S,HORT"); },
       "second folder path of \"\\long\": character ','"},
      {"source folder over its field", [&](FakeProjectSource& p) { file(p, u"Z:\\" + std::u16string(270, u'd') + u"\\f.txt"); },
       "source folder of \"\\f.txt\": 274 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProjectSource project;
    c.set(project);
    ASSERT_TRUE(tmtest::WriteBytes(folder + "/old.kfp", {7, 7}));
    CProjectFileWriter writer;
    EXPECT_FALSE(writer.WriteProjectFile(kWriteDataProject, &project, Path("old.kfp"), 1, 0));
    EXPECT_NE(tmtest::Narrow(writer.LastError()).find(c.named), std::string::npos) << tmtest::Narrow(writer.LastError());
    EXPECT_EQ(Bytes("old.kfp"), (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(FilesInFolder(), 1u);
  }
}

// A history piece with a delimiter of its field, and a third split file on one disc, which
// the reader could not find, are refused.
TEST_F(ProjectFileWriterSafetyTest, BackupAndSplitValuesAreRefused) {
  FakeProjectSource backup;
  backup.backup.emplace();
  backup.backup->history.push_back({u"LAYOUT_1.inf", u"A,B", u"", 0, 0, 1, 0, 0, 0, u""});
  CProjectFileWriter writer;
  EXPECT_FALSE(writer.WriteProjectFile(kWriteBackupMaster, &backup, Path("LAYOUT.kfl"), 1, 0));
  EXPECT_NE(tmtest::Narrow(writer.LastError()).find("history 1 volume label: character ','"), std::string::npos);

  FakeProjectSource spanned;
  spanned.flags = kFeatureSpan;
  spanned.layoutText.emplace();
  spanned.discLabels = {u"D_01", u"D_02"};
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    SpanFileRecord r;
    r.targetName = name;
    r.segmentSizes = {1, 1};
    r.segmentCount = 2;
    r.firstDisc = 1;
    r.lastDisc = 2;
    spanned.spans.push_back(r);
  }
  EXPECT_FALSE(writer.WriteProjectFile(kWritePerDiscFile, &spanned, Path("LAYOUT.kfl"), 2, 0));
  EXPECT_NE(tmtest::Narrow(writer.LastError()).find("more than two split files"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder + "/LAYOUT.kfl"));
}

// A file with sections around the edited one, a line far beyond 10,240 characters in it.
ProjectFileBuilder EditFile(bool withSettings, bool settingsLast) {
  const std::u16string longLine = u"0x2500009=" + std::u16string(30000, u'x');
  ProjectFileBuilder b;
  b.Head().Lines({u"", u"[ProjectSettings]", u"KFLVer=80", u"VolumeLabel=OLD", u""});
  auto settings = [&] { b.Lines({u"", u"[ApplicationSettings]", u":Forgel", u":0x30000001", longLine, u":/0x30000001", u":/Forgel", u""}); };
  if (withSettings && !settingsLast) settings();
  b.Lines({u"", u"[BackUpInfo]", u"Backup Version=1", u"Project Name=Old", u"Description=" + std::u16string(20000, u'd')});
  if (withSettings && settingsLast) settings();
  return b;
}

TEST_F(ProjectFileWriterSafetyTest, WriteProjectFileValueChangesOneLine) {
  struct Case {
    const char* what;
    std::u16string section, key;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"key in its section", u"[BackUpInfo]", u"Project Name", true},
      {"section named in another case", u"[backupinfo]", u"Project Name", true},
      {"key absent", u"[BackUpInfo]", u"Scheduled", false},
      {"key of another section", u"[ProjectSettings]", u"Project Name", false},
      {"key in another case", u"[BackUpInfo]", u"project name", false},
      {"section absent", u"[CryptInfo]", u"Project Name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProjectFileBuilder before = EditFile(true, false);
    ASSERT_TRUE(before.WriteTo(folder + "/LAYOUT.kfl"));
    CProjectFileWriter writer;
    EXPECT_TRUE(writer.WriteProjectFileValue(c.section, c.key, u"New", Path("LAYOUT.kfl")));
    std::u16string expected = before.Text();
    if (c.changes) expected.replace(expected.find(u"Project Name=Old"), 16, u"Project Name=New");
    ProjectFileBuilder want;
    want.Raw(expected);
    EXPECT_EQ(Bytes("LAYOUT.kfl"), want.Bytes());
  }
  CProjectFileWriter writer;
  EXPECT_FALSE(writer.WriteProjectFileValue(u"[BackUpInfo]", u"Project Name", u"a\r\n[Foo]", Path("LAYOUT.kfl")));
  EXPECT_FALSE(writer.WriteProjectFileValue(u"[BackUpInfo]", u"Project Name", u"x", Path("missing.kfl")));
}

TEST_F(ProjectFileWriterSafetyTest, ReplaceApplicationSettingsRewritesTheSection) {
  const std::u16string newSection = u"\r\n[ApplicationSettings]\r\n:Forgel\r\n:0x30000001\r\n0x2500001=new\r\n:/0x30000001\r\n:/Forgel\r\n\r\n";
  struct Case {
    const char* what;
    bool withSettings, last;
  };
  for (const Case& c : {Case{"section in the middle", true, false}, Case{"section last", true, true},
                        Case{"section absent", false, false}}) {
    SCOPED_TRACE(c.what);
    const ProjectFileBuilder before = EditFile(c.withSettings, c.last);
    ASSERT_TRUE(before.WriteTo(folder + "/LAYOUT.kfl"));
    FakeProjectSource project;
    project.Settings().Set(0x2500001, u"new");
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.ReplaceApplicationSettings(&project, Path("LAYOUT.kfl"))) << tmtest::Narrow(writer.LastError());
    std::u16string expected = before.Text();
    const size_t at = expected.find(u"\r\n[ApplicationSettings]");
    if (at == std::u16string::npos) {
      expected += newSection;
    } else {
      size_t end = expected.find(u"\r\n[", at + 4);
      // The old section's lines up to the next header go; the empty line before it is the new section's own.
      end = end == std::u16string::npos ? expected.size() : end + 2;
      expected.replace(at, end - at, newSection);
    }
    ProjectFileBuilder want;
    want.Raw(expected);
    EXPECT_EQ(tmtest::Narrow(tmtest::ProjectText(Bytes("LAYOUT.kfl"))), tmtest::Narrow(expected));
  }
  FakeProjectSource noRecord;
  noRecord.noSettings = true;
  CProjectFileWriter writer;
  const std::vector<uint8_t> kept = Bytes("LAYOUT.kfl");
  EXPECT_FALSE(writer.ReplaceApplicationSettings(&noRecord, Path("LAYOUT.kfl")));
  EXPECT_EQ(Bytes("LAYOUT.kfl"), kept);
}

}  // namespace

// The feature container over a fake owner whose projects are engine data projects of the
// engine stand-in (linked statically): the switches, the validation's saved switches, the
// feature run's naming, layout text, per-disc projects and failures.
#include "backup/FeatureContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/EngineProgress.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "support/FakeFeatureOwner.h"
#include "support/LayoutTreeBuilder.h"
#include "support/ScratchFolder.h"

namespace {

using tmtest::AddFile;
using tmtest::AddFolder;
using tmtest::AddOffline;

using FakeOwner = tmtest::FakeFeatureOwner;

// Goes from the project to its engine object and on to the file system. The result is empty when
// the engine object is no file system, so callers that use it directly need a data project.
InterfacePtr<IFolderNode> RootOf(IProjectEngine* project) {
  InterfacePtr<IBoUnknown> object;
  project->GetEngineObject(object.Put());
  InterfacePtr<IFileSystemObject> fileSystem(object);
  InterfacePtr<IFolderNode> root;
  if (fileSystem) fileSystem->GetRootFolder(root.Put());
  return root;
}

// Takes the same way as RootOf but stops at the file system, for tests that read its attributes.
InterfacePtr<IFileSystemObject> FileSystemOf(IProjectEngine* project) {
  InterfacePtr<IBoUnknown> object;
  project->GetEngineObject(object.Put());
  return InterfacePtr<IFileSystemObject>(object);
}

// "name" per node, folders with "/" and their children in braces, in index order.
std::string Listing(IFolderNode* folder) {
  std::string text;
  // The folder is not asked for a count: the first index that fails or yields no child ends the
  // list.
  for (ULONG i = 0;; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) break;
    // A node without a long name shows as "?" instead of vanishing from the listing.
    std::u16string name = ReadString(child.Get(), ATTR_LONG_NAME).value_or(u"?");
    if (!text.empty()) text += ' ';
    // Narrows each UTF-16 unit to a char, which keeps the text intact for the ASCII names used in
    // these tests.
    text += std::string(name.begin(), name.end());
    InterfacePtr<IFolderNode> sub(child);
    // Recurses into folders, so a folder sub holding x.txt gives sub/{x.txt} and an empty one
    // gives sub/{}.
    if (sub) text += "/{" + Listing(sub.Get()) + "}";
  }
  return text;
}

// --- switches ---

struct FlagCase {
  // Becomes part of the test name, with characters other than letters and digits replaced by
  // underscores.
  const char* name;
  ULONG before;  // bits set before the update
  bool reset;
  // The rows fill these ten switches by position, right after reset, so their order here must not
  // change without the table.
  bool encrypted, hidden, compressed, verify, testWrite, validation, hardDrive, shortNames, noSplit, cache;
  ULONG discs;
  // Compared with the whole flag word, so a bit set by mistake fails the row as well as a missing
  // one.
  ULONG expected;
};

// Each row asks for a reset, so the expected bits come from the switches and the kept backup bit.
// Some switches cancel others: three discs with no-split give kFeatureSpan and kFeatureNoSplit,
// but with compression added both go and kFeatureCompress alone stays. In the same way a test
// write drops verification, and hidden names without encipherment give nothing.
const FlagCase kFlagCases[] = {
    {"nothing on", 0, true, false, false, false, false, false, false, false, false, false, false, 1, 0},
    {"reset keeps only the backup bit", 0x40F, true, false, false, false, false, false, false, false, false, false,
     false, 1, kFeatureBackupLayout},
    {"encipherment", 0, true, true, false, false, false, false, false, false, false, false, false, 1, kFeatureEncrypt},
    {"hidden names need encipherment", 0, true, false, true, false, false, false, false, false, false, false, false, 1,
     0},
    {"hidden names clear short names", kFeatureBackupLayout, true, true, true, false, false, false, false, true, true,
     false, false, 1, kFeatureBackupLayout | kFeatureBackupToHardDrive | kFeatureEncrypt | kFeatureDisguisedNames},
    {"spanning with no split", 0, true, false, false, false, false, false, false, false, false, true, false, 3,
     kFeatureSpan | kFeatureNoSplit},
    {"one disc is no spanning", 0, true, false, false, false, false, false, false, false, false, true, false, 1, 0},
    {"compression is never spanned", 0, true, false, false, true, false, false, false, false, false, true, false, 3,
     kFeatureCompress},
    {"a hard-drive backup is not spanned", kFeatureBackupLayout, true, false, false, false, false, false, false, true,
     false, false, false, 3, kFeatureBackupLayout | kFeatureBackupToHardDrive},
    {"hard drive only for a backup", 0, true, false, false, false, false, false, false, true, false, false, false, 1, 0},
    {"verification", 0, true, false, false, false, true, false, false, false, false, false, false, 1, kFeatureVerify},
    {"no verification of a test write", 0, true, false, false, false, true, true, false, false, false, false, false, 1,
     0},
    {"validation", 0, true, false, false, false, false, false, true, false, false, false, false, 1,
     kFeatureDatabaseValidation},
    {"cached sources", 0, true, false, false, false, false, false, false, false, false, false, true, 1,
     kFeatureCachedSources},
    {"the session bit goes at a reset", kFeatureEncryptionLocked, true, false, false, false, false, false, false, false,
     false, false, false, 1, 0},
};

class UpdateFeaturesTable : public testing::TestWithParam<FlagCase> {};

// The inputs sit in three places: most switches on the project, the validation switch on its file
// system, and the disc count and cache state with the owner. All are set before the container
// reads them in UpdateFeatures.
TEST_P(UpdateFeaturesTable, ReadsTheSwitches) {
  const FlagCase& c = GetParam();
  FakeOwner owner;
  IProjectEngine* project = owner.layout.project.Get();
  project->SetBool(ATTR_DATA_IS_ENCRYPTED, c.encrypted);
  project->SetBool(AttrDisguisedNames, c.hidden);
  project->SetBool(ATTR_DATA_IS_COMPRESSED, c.compressed);
  project->SetBool(ATTR_DATA_WILL_BE_VERIFIED, c.verify);
  project->SetBool(ATTR_PERFORM_TEST_WRITE, c.testWrite);
  project->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, c.hardDrive);
  project->SetBool(AttrLongNamePathTooLong, c.shortNames);
  project->SetBool(AttrNoSplitOverspan, c.noSplit);
  owner.layout.fileSystem->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, c.validation);
  owner.discCount = c.discs;
  owner.cacheActive = c.cache;
  CFeatureContainer container(&owner);
  // Stands for flags left from an earlier update, which the reset has to clear apart from the
  // backup bit.
  container.SetBits(c.before);
  EXPECT_EQ(container.UpdateFeatures(kFeatureMaskAll, c.reset), BO_OK);
  EXPECT_EQ(container.Flags(), c.expected);
  // The helper objects must agree with the flags: a cryptographor exists exactly when encipherment
  // is on, a distributor exactly when the run spans discs.
  EXPECT_EQ(container.GetCryptographor() != nullptr, (c.expected & kFeatureEncrypt) != 0);
  EXPECT_EQ(container.Distributor() != nullptr, (c.expected & kFeatureSpan) != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFeaturesTable, testing::ValuesIn(kFlagCases),
                         [](const testing::TestParamInfo<FlagCase>& info) {
                           std::string name;
                           // GoogleTest allows no spaces or punctuation in test names: "one disc
                           // is no spanning" becomes one_disc_is_no_spanning. Two names that
                           // differ in punctuation alone would clash. The cast is needed because
                           // isalnum is undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(FeatureContainer, AResetDeletesTheDistributorOfAnEarlierPrepare) {
  FakeOwner owner;
  CFeatureContainer container(&owner);
  owner.discCount = 3;
  container.UpdateFeatures(kFeatureMaskAll, true);
  // Shows that the three-disc update did create a distributor, as otherwise the null below would
  // prove nothing.
  ASSERT_NE(container.Distributor(), nullptr);
  owner.discCount = 1;
  container.UpdateFeatures(kFeatureMaskAll, true);
  EXPECT_EQ(container.Distributor(), nullptr);
  // Without a distributor the records are a null pointer, not an empty list, so callers must test
  // it.
  EXPECT_EQ(container.SpanRecords(), nullptr);
}

// The update must fail before it touches the flags: even with a reset asked for, the encipherment
// bit survives.
TEST(FeatureContainer, WithoutAnOwnerNothingChanges) {
  CFeatureContainer container(nullptr);
  container.SetBits(kFeatureEncrypt);
  EXPECT_NE(container.UpdateFeatures(kFeatureMaskAll, true), BO_OK);
  EXPECT_EQ(container.Flags(), kFeatureEncrypt);
}

TEST(FeatureContainer, PasswordIsCopiedAndNullIgnored) {
  CFeatureContainer container(nullptr);
  container.SetPassword(u"secret1");
  // A null leaves the stored password in place and does not clear it.
  container.SetPassword(nullptr);
  EXPECT_EQ(container.Password(), u"secret1");
}

// --- validation ---

struct ValidationCase {
  const char* name;
  bool missingSource;  // a real file removed before the validation: the access test fails
  bool cancel;
  HRESULT result;
  // Whether ValidateLayout leaves the database validation switch off. Success alone does so, while
  // a failure or a cancel leaves it on.
  bool toggled;
};

const ValidationCase kValidationCases[] = {
    {"success", false, false, BO_OK, true},
    {"failure", true, false, ENGINE_E_SOURCE_MISSING, false},
    {"cancel", false, true, BO_E_CANCELLED, false},
};

class ValidationTable : public testing::TestWithParam<ValidationCase> {};

// Runs the validation on a layout with one real host file and checks three switches afterwards.
// The access test and the time check must be back at their start values whatever the result.
TEST_P(ValidationTable, SwitchesAreRestoredOnEveryPath) {
  const ValidationCase& c = GetParam();
  tmtest::ScratchFolder scratch;
  FakeOwner owner;
  IFileSystemObject* fileSystem = owner.layout.fileSystem.Get();
  const std::string host = scratch / "a.txt";
  std::ofstream(host) << "data";
  const std::u16string path = plat::ToWindowsPath(host);
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(owner.layout.root->AddSingleFile(path.c_str(), u"a.txt", u"", file.Put()), BO_OK);
  // Removed after it was added to the layout, so the node exists but its source does not.
  if (c.missingSource) std::filesystem::remove(host);
  for (int i = 0; i < 20; ++i) AddFile(owner.layout.root.Get(), tmtest::GridFileName(i));
  // The three switches get known values first, so that the checks below can tell a restored value
  // from one that was changed.
  fileSystem->SetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT, false);
  fileSystem->SetBool(ATTR_FILE_TIME_CHECKING_IS_ENABLED, true);
  fileSystem->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, true);
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
  ASSERT_EQ(owner.progress.AddPartialProgress(progress.Get(), 1000), BO_OK);
  // The levels are set up after the partial progress was added and before the validation runs,
  // with the one feature this test uses.
  ASSERT_TRUE(owner.progress.SetupLevels(owner.layout.project.Get(), kProgressModePrepare, kFeatureDatabaseValidation));
  // The abort is in place before the validation starts, so the cancel does not depend on timing.
  if (c.cancel) progress->Abort();

  CFeatureContainer container(&owner);
  EXPECT_EQ(container.ValidateLayout(), c.result);
  EXPECT_FALSE(fileSystem->GetBool(ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT));
  EXPECT_TRUE(fileSystem->GetBool(ATTR_FILE_TIME_CHECKING_IS_ENABLED));
  EXPECT_EQ(fileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING), !c.toggled);
  // The finish step gives the switch back its value, whether the validation ran or not.
  container.RestoreDatabaseValidation();
  EXPECT_TRUE(fileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING));
  // A second restore must change nothing, so the finish step may run more than once.
  container.RestoreDatabaseValidation();
  EXPECT_TRUE(fileSystem->GetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING));
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidationTable, testing::ValuesIn(kValidationCases),
                         [](const testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// --- feature run ---

struct NamingCase {
  const char* name;
  bool encrypted, hidden, compressed;
  const char* listing;  // the first disc's tree
  // Whether the run asks the owner for a feature writer. In the table this goes with compression:
  // encipherment alone needs none.
  bool writer;
};

// The suffix shows the treatment: .$cr for encipherment, .$CP for compression, .$CX for both.
// Hidden names count files and folders of one folder together and start again in each folder:
// a.txt is F0000000, b.dat F0000001 and sub D0000002, while x.txt inside sub is F0000000 again.
const NamingCase kNamingCases[] = {
    {"encipherment", true, false, false, "a.txt.$cr b.dat.$cr sub/{x.txt.$cr}", false},
    {"hidden names", true, true, false, "F0000000.$cr F0000001.$cr D0000002/{F0000000.$cr}", false},
    {"compression", false, false, true, "a.txt.$CP b.dat.$CP sub/{x.txt.$CP}", true},
    {"compression and encipherment", true, false, true, "a.txt.$CX b.dat.$CX sub/{x.txt.$CX}", true},
    {"compression with hidden names", true, true, true, "F0000000.$CX F0000001.$CX D0000002/{F0000000.$CX}", true},
};

class NamingTable : public testing::TestWithParam<NamingCase> {};

// Runs the whole sequence of password, update, apply and finish on a small tree. The update has to
// come before Apply, as it turns the switches into the flags the run goes by.
TEST_P(NamingTable, FilesGetTheirNamesAndRecords) {
  const NamingCase& c = GetParam();
  FakeOwner owner;
  AddFile(owner.layout.root.Get(), u"a.txt");
  AddFile(owner.layout.root.Get(), u"b.dat");
  auto sub = AddFolder(owner.layout.root.Get(), u"sub");
  AddFile(sub.Get(), u"x.txt");
  IProjectEngine* project = owner.layout.project.Get();
  project->SetBool(ATTR_DATA_IS_ENCRYPTED, c.encrypted);
  project->SetBool(AttrDisguisedNames, c.hidden);
  project->SetBool(ATTR_DATA_IS_COMPRESSED, c.compressed);
  CFeatureContainer container(&owner);
  container.SetPassword(u"password1");
  container.UpdateFeatures(kFeatureMaskAll, true);
  ASSERT_EQ(container.Apply(), BO_OK) << std::string(container.LastError().begin(), container.LastError().end());
  // One disc project is expected, so the listing below covers the complete tree.
  ASSERT_EQ(owner.discs.size(), 1u);
  EXPECT_EQ(Listing(RootOf(owner.discs[0].Get()).Get()), c.listing);
  EXPECT_EQ(owner.writers, c.writer ? 1 : 0);
  // The engine writes each disc of a project without a write feature: each has its file.
  EXPECT_EQ(owner.saved.size(), c.writer ? 0u : 1u);
  if (c.encrypted) {
    EXPECT_EQ(owner.provider, kOwnCipherProviderName);
  }
  const ProjectLayoutText* text = container.LayoutText();
  ASSERT_NE(text, nullptr);
  // Refers into the container's text, so it must not be used after OnFinish, which drops that
  // text.
  const std::u16string& tree = text->treeText;
  // One record per file, under its source name.
  for (const char16_t* source : {u"\"=\"a.txt\"", u"\"=\"b.dat\"", u"\"=\"x.txt\""})
    EXPECT_NE(tree.find(source), std::u16string::npos) << std::string(tree.begin(), tree.end());
  // A UTF-16 unit takes two bytes, so a tree of 100 units needs a size of at least 200.
  EXPECT_EQ(container.LayoutTextBytes() >= tree.size() * 2, true);
  EXPECT_EQ(FileSystemOf(owner.discs[0].Get())->GetLong(ATTR_FILE_SYSTEM_TYPE), 1u);
  // Finish removes the layout files and the text.
  const auto files = container.DiscLayoutFiles();
  // The list of layout files was copied before this call, so their paths can still be checked once
  // the container has cleaned up.
  container.OnFinish();
  EXPECT_EQ(container.LayoutText(), nullptr);
  for (const auto& path : files) EXPECT_FALSE(std::filesystem::exists(*plat::ToHostPath(path)));
}

INSTANTIATE_TEST_SUITE_P(Cases, NamingTable, testing::ValuesIn(kNamingCases),
                         [](const testing::TestParamInfo<NamingCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(FeatureRun, EnciphermentGivesEachFileItsCipherStream) {
  FakeOwner owner;
  // The size is declared on the node, which gives the comparison below a fixed source length of
  // 5000 bytes.
  AddOffline(owner.layout.root.Get(), u"a.txt", 5000);
  owner.layout.project->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
  CFeatureContainer container(&owner);
  container.SetPassword(u"password1");
  container.UpdateFeatures(kFeatureMaskAll, true);
  ASSERT_EQ(container.Apply(), BO_OK);
  InterfacePtr<ILayoutNode> copy;
  ASSERT_EQ(RootOf(owner.discs[0].Get())->GetChild(0, copy.Put()), BO_OK);
  // The head makes the enciphered file longer than its source.
  EXPECT_GT(copy->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 5000u);
  // Starts as null, so that a call that reports success without setting the pointer is caught.
  void* stream = nullptr;
  EXPECT_EQ(copy->GetPtr(ATTR_DATA_STREAM_POINTER, &stream), BO_OK);
  EXPECT_NE(stream, nullptr);
}

TEST(FeatureRun, APasswordTheCipherRefusesFailsBeforeTheWalk) {
  FakeOwner owner;
  AddFile(owner.layout.root.Get(), u"a.txt");
  owner.layout.project->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
  CFeatureContainer container(&owner);
  container.SetPassword(u"short");
  container.UpdateFeatures(kFeatureMaskAll, true);
  // The bad password surfaces as the result of Apply. No disc project has been made by then, so
  // there is nothing to undo.
  EXPECT_EQ(container.Apply(), CRYPT_E_BADPASSWORD);
  EXPECT_TRUE(owner.discs.empty());
}

TEST(FeatureRun, AFailedCloneFailsTheRun) {
  FakeOwner owner;
  AddFile(owner.layout.root.Get(), u"a.txt");
  owner.layout.project->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  // Lets the owner's clone fail. Apply must hand on an error and ask for no writer.
  owner.failCloneAt = 1;
  CFeatureContainer container(&owner);
  container.UpdateFeatures(kFeatureMaskAll, true);
  EXPECT_EQ(container.Apply(), BO_E_OUTOFMEMORY);
  EXPECT_EQ(owner.writers, 0);
}

TEST(FeatureRun, AFileTheCopyRefusesFailsTheRun) {
  FakeOwner owner;
  AddFile(owner.layout.root.Get(), u"a.txt");
  auto sub = AddFolder(owner.layout.root.Get(), u"sub");
  AddFile(sub.Get(), u"x.txt");
  owner.layout.project->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  CFeatureContainer container(&owner);
  container.UpdateFeatures(kFeatureMaskAll, true);
  // A name the record cannot store ends the run with the node named, instead of a file left out.
  InterfacePtr<ILayoutNode> bad;
  // Added after the update, which shows that Apply walks the tree as it stands at the time of the
  // call.
  AddFile(owner.layout.root.Get(), u"c.txt", bad.Put());
  // The layout text puts names in quotes, so a quote inside a name would end its field early.
  bad->SetString(ATTR_SHORT_NAME, u"C\"X.TXT");
  EXPECT_NE(container.Apply(), BO_OK);
  EXPECT_FALSE(container.LastError().empty());
}

TEST(FeatureRun, ACancelYieldsCancelledWithTheCloneListed) {
  FakeOwner owner;
  for (int i = 0; i < 10; ++i) AddFile(owner.layout.root.Get(), tmtest::GridFileName(i));
  owner.layout.project->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(OrvathCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
  ASSERT_EQ(owner.progress.AddPartialProgress(progress.Get(), 1000), BO_OK);
  ASSERT_TRUE(owner.progress.SetupLevels(owner.layout.project.Get(), kProgressModePrepare, 0));
  // Aborted before Apply, so the run meets the cancel on its way through the files.
  progress->Abort();
  CFeatureContainer container(&owner);
  container.UpdateFeatures(kFeatureMaskAll, true);
  EXPECT_EQ(container.Apply(), BO_E_CANCELLED);
  // The clone made before the cancel stays in the owner's list, while no writer has been created
  // for it.
  EXPECT_EQ(owner.discs.size(), 1u);
  EXPECT_EQ(owner.writers, 0);
}

TEST(FeatureRun, CachedSourcesAloneCopyWithTheCachedPathAndNoText) {
  FakeOwner owner;
  InterfacePtr<ILayoutNode> file;
  AddFile(owner.layout.root.Get(), u"a.txt", file.Put());
  // The flag and the path go together: the flag marks the source as cached and the path tells
  // where the copy lies.
  file->SetBool(AttrSourceCached, true);
  file->SetString(AttrCachedPath, u"Z:\\cache\\0001");
  owner.cacheActive = true;
  CFeatureContainer container(&owner);
  container.UpdateFeatures(kFeatureMaskAll, true);
  // Makes sure no other feature is on, since the missing text and writer below hold for cached
  // sources alone.
  ASSERT_EQ(container.Flags(), kFeatureCachedSources);
  ASSERT_EQ(container.Apply(), BO_OK);
  InterfacePtr<ILayoutNode> copy;
  ASSERT_EQ(RootOf(owner.discs[0].Get())->GetChild(0, copy.Put()), BO_OK);
  // The copy points at the cached file, so the disc is read from the cache and not from the
  // source.
  EXPECT_EQ(ReadString(copy.Get(), ATTR_LONG_PATH_NAME).value_or(u""), u"Z:\\cache\\0001");
  EXPECT_EQ(container.LayoutText(), nullptr);
  EXPECT_TRUE(owner.saved.empty());
  EXPECT_EQ(owner.writers, 0);
}

TEST(FeatureRun, ALayoutFileNotSavedAnswersOneAndTheOthersAreSaved) {
  FakeOwner owner;
  // Six files of 3000 blocks make 18000, more than the 2560 + 550 + 8000 = 11110 of one disc, so
  // the run needs at least two.
  for (int i = 0; i < 6; ++i) AddOffline(owner.layout.root.Get(), tmtest::GridFileName(i), 3000 * 2048);
  owner.layout.project->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
  owner.discCount = 3;
  owner.capacity = 2560 + 550 + 8000;
  owner.saveFails = true;
  CFeatureContainer container(&owner);
  container.SetPassword(u"password1");
  container.UpdateFeatures(kFeatureMaskAll, true);
  ASSERT_TRUE(container.Flags() & kFeatureSpan);
  EXPECT_EQ(container.Apply(), BO_E_BUSY);
  // With a single disc the next check would pass with nothing saved at all.
  ASSERT_GT(owner.discs.size(), 1u);
  // One failed save does not stop the run: the other discs still get their layout files, and the
  // error is returned at the end.
  EXPECT_EQ(owner.saved.size(), owner.discs.size() - 1);
}

TEST(FeatureRun, SplitFilesNameTheirDiscFolderAndDiscs) {
  FakeOwner owner;
  auto sub = AddFolder(owner.layout.root.Get(), u"sub");
  // One file of 20000 blocks exceeds the 11110 of a disc, so it has to be split.
  AddOffline(sub.Get(), u"big.bin", 20000ull * 2048);
  owner.layout.project->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
  owner.discCount = 3;
  owner.capacity = 2560 + 550 + 8000;
  CFeatureContainer container(&owner);
  container.SetPassword(u"password1");
  container.UpdateFeatures(kFeatureMaskAll, true);
  ASSERT_EQ(container.Apply(), BO_OK) << std::string(container.LastError().begin(), container.LastError().end());
  const auto* records = container.SpanRecords();
  ASSERT_NE(records, nullptr);
  // A split file has one record for all its parts, with the range of discs it covers.
  ASSERT_EQ(records->size(), 1u);
  const SpanFileRecord& record = records->front();
  // Disc numbers start at 1, so the last one equals the number of discs.
  EXPECT_EQ(record.firstDisc, 1u);
  EXPECT_EQ(record.lastDisc, owner.discs.size());
  // The record holds the name as it is on the disc, with the cipher suffix, not the source name.
  EXPECT_EQ(record.targetName, u"big.bin.$cr");
  // The reader's join of path and name is the file's path on the disc.
  EXPECT_EQ(record.layoutPath + u"\\" + record.targetName, u"\\sub\\big.bin.$cr");
  // Encipherment runs without a feature writer, so each disc has its own layout file here.
  EXPECT_EQ(owner.saved.size(), owner.discs.size());
}

}  // namespace

// The recorder's own files: it removes only what it made for a medium, recorded by name in
// its state, never a user's image kept beside the medium nor a file that a state line points
// at outside its folder; and nothing it reads hangs on a FIFO or a device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/Files.h"
#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"
#include "support/ScratchFolder.h"
#include "support/HangGuard.h"

namespace {

namespace fs = std::filesystem;


// Reads the file raw to its end. A file that cannot be opened gives an empty string, so an image
// that was deleted shows up as a mismatch with the bytes taken earlier.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content; the temporary stream is flushed and closed at the end of the
// statement, so the next read sees all of the text.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// Puts a CD-R recorder on drive R, with its folder beside an images folder in the same scratch
// folder. Tests load images from either place and then look at which files are left.
class RecorderFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because Recorder() and Images() build their paths from it. The recorder's folder
    // is not made here: tests that write into it rely on AddRecorder having run.
    m_folder = m_scratch.Path();
    fs::create_directories(m_folder + "/images");
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", Recorder()));
  }
  // The drive is registered outside the fixture, so destroying the fixture would not take it away.
  void TearDown() override { plat::RemoveDrive(u'R'); }

  std::string Recorder() const { return m_folder + "/recorder"; }
  std::string Images() const { return m_folder + "/images"; }

  // Two audio tracks, then a data session with an ISO volume: its load copies the data.
  cdfix::CdImage CdExtra() {
    std::vector<cdfix::TrackSpec> tracks(3);
    tracks[2].audio = false;
    tracks[2].session = 2;
    tracks[2].volumeId = "EXTRA";
    tracks[2].files = {{"README.TXT", "hello"}};
    return cdfix::WriteBinCue(Images(), "extra", tracks);
  }
  // Gives the full path of the one file the current medium lists as its own. The list holds bare
  // names relative to the recorder's folder. With no medium, no own file or more than one, the
  // result is empty, which callers check before they use it.
  std::string OwnCopy() {
    auto medium = plat::ReadMedium(u'R');
    return medium && medium->ownFiles.size() == 1 ? Recorder() + "/" + medium->ownFiles[0] : std::string();
  }

  tmtest::ScratchFolder m_scratch{"recorder-files"};
  std::string m_folder;
};

TEST_F(RecorderFilesTest, UserImagesBesideTheMediumSurviveLoadAndEject) {
  // The user keeps images in the recorder's folder, one named as the recorder's copy once was.
  ASSERT_TRUE(cdfix::WriteIsoImage(Recorder() + "/mine.iso", "MINE", {{"A.TXT", "a"}}));
  auto mine = cdfix::WriteBinCue(Recorder(), "mine", std::vector<cdfix::TrackSpec>(1));
  ASSERT_TRUE(cdfix::WriteIsoImage(Recorder() + "/sessions.iso", "USERS", {{"B.TXT", "b"}}));
  // The loop below loads entries 0, 1 and 3; entry 2 is the .bin, which is reached through its cue
  // sheet. All four are compared with their first bytes at the end.
  const std::vector<std::string> userFiles = {Recorder() + "/mine.iso", mine.cue, mine.bin, Recorder() + "/sessions.iso"};
  std::vector<std::string> before;
  for (const auto& file : userFiles) before.push_back(Bytes(file));

  auto extra = CdExtra();
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', extra.cue, &error)) << error;
  std::string copy = OwnCopy();
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(fs::path(copy).filename(), "sessions.iso");
  EXPECT_EQ(plat::GetVolumeLabel(u"R:\\"), u"EXTRA");  // the copy, not the user's image
  // The first load here replaces the medium that owned the copy, which is when the copy has to go.
  // Each image is then put through both ways of leaving the drive, ejecting and being replaced by
  // a blank. Since it is used in place, the medium owns no files and neither way may delete it.
  for (const std::string& image : {userFiles[0], userFiles[1], userFiles[3]}) {
    ASSERT_TRUE(plat::LoadImageMedium(u'R', image, &error)) << image << ": " << error;
    EXPECT_TRUE(plat::ReadMedium(u'R')->ownFiles.empty());
    ASSERT_TRUE(plat::EjectMedium(u'R'));
    ASSERT_TRUE(plat::LoadImageMedium(u'R', image, &error)) << error;
    ASSERT_TRUE(plat::LoadBlankMedium(u'R'));
  }
  EXPECT_FALSE(fs::exists(copy));  // the recorder's own copy went with its medium

  // A new medium type resets the folder the same way; a copy loaded as an image stays.
  ASSERT_TRUE(plat::LoadImageMedium(u'R', extra.cue, &error)) << error;
  copy = OwnCopy();
  ASSERT_TRUE(plat::AddRecorder(u'R', "DVD+R", Recorder()));
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_TRUE(plat::LoadImageMedium(u'R', extra.cue, &error)) << error;
  // At this point the copy belongs to the loaded medium. Loading it as an image makes it the
  // source of the next one, so neither the change of medium nor the eject may remove it.
  copy = OwnCopy();
  ASSERT_TRUE(plat::LoadImageMedium(u'R', copy, &error)) << error;
  ASSERT_TRUE(plat::EjectMedium(u'R'));
  EXPECT_TRUE(fs::exists(copy));

  for (size_t i = 0; i < userFiles.size(); ++i) EXPECT_EQ(Bytes(userFiles[i]), before[i]) << userFiles[i];
}

TEST_F(RecorderFilesTest, HostileStateFileDeletesNothingOutsideTheFolder) {
  const std::string victim = m_folder + "/victim.iso";
  ASSERT_TRUE(cdfix::WriteIsoImage(victim, "VICTIM", {{"C.TXT", "c"}}));
  // The link lies inside the recorder's folder while its target does not, so a check of the bare
  // name alone would let it through.
  fs::create_symlink(victim, Recorder() + "/link.iso");
  // The own lines try a path upwards, an absolute path, a link, both dot names and the state file
  // itself. Of these just "link.iso" is a plain file name that survives parsing, as the check on
  // ownFiles shows.
  const std::string hostile = "medium=CD-R\ncapacity=359849\nstatus=closed\naudio=../victim.iso\ndata=../victim.iso\n"
                              "own=../victim.iso\nown=" + victim + "\nown=link.iso\nown=.\nown=..\nown=medium.state\n";
  auto image = cdfix::WriteBinCue(Images(), "audio", std::vector<cdfix::TrackSpec>(1));
  // std::function lets lambdas with and without captures share one table. Those that capture refer
  // to image, so it has to be declared before them and outlive the loop.
  const struct {
    const char* name;
    std::function<bool()> run;
  } actions[] = {
      {"read", [] { return plat::ReadMedium(u'R').has_value(); }},
      {"eject", [] { return plat::EjectMedium(u'R'); }},
      {"load blank", [] { return plat::LoadBlankMedium(u'R'); }},
      {"load image", [&] { return plat::LoadImageMedium(u'R', image.cue); }},
      {"new medium type", [&] { return plat::AddRecorder(u'R', "CD-RW", Recorder()); }},
  };
  for (const auto& action : actions) {
    // Written anew for each action, because the one before may have replaced the state.
    WriteText(Recorder() + "/medium.state", hostile);
    auto medium = plat::ReadMedium(u'R');
    ASSERT_TRUE(medium);
    // The data and audio paths climb out of the folder, so the medium reads as absent and carries
    // the reason. The actions must still succeed, or a bad state file would block the drive for
    // good.
    EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium) << action.name;
    EXPECT_NE(medium->readError.find("leaves its folder"), std::string::npos) << medium->readError;
    EXPECT_TRUE(medium->ownFiles.size() == 1 && medium->ownFiles[0] == "link.iso") << action.name;
    EXPECT_TRUE(action.run()) << action.name;
    EXPECT_TRUE(fs::exists(victim)) << action.name;
    EXPECT_TRUE(fs::is_symlink(Recorder() + "/link.iso")) << action.name;  // not a file it made
  }
  EXPECT_EQ(Bytes(victim).size(), fs::file_size(victim));
}

// Files that block a reader: a FIFO, a device, links to them.
class HangingFiles : public RecorderFilesTest {
 protected:
  void SetUp() override {
    // The base has to run first: it sets the folder that Images() names and creates it on disk.
    RecorderFilesTest::SetUp();
    // Opening a FIFO for reading normally waits until a writer opens it, and no writer ever comes
    // here. The two devices linked below open at once but never reach an end of file.
    ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Images() + "/zero.iso");
    fs::create_symlink("/dev/urandom", Images() + "/random.cue");
    fs::create_symlink(Fifo(), Images() + "/fifo.cue");
    fs::create_symlink(Fifo(), Images() + "/fifo.iso");
    fs::create_symlink("loop.iso", Images() + "/loop.iso");  // a link to itself
    // Supplies a real audio.bin, so in fifotext.cue the FIFO named as CD-Text is the only thing
    // wrong.
    auto audio = cdfix::WriteBinCue(Images(), "audio", std::vector<cdfix::TrackSpec>(1));
    const std::string track = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    WriteText(Images() + "/fifobin.cue", "FILE \"fifo\" BINARY\n" + track);
    WriteText(Images() + "/zerobin.cue", "FILE \"/dev/zero\" BINARY\n" + track);
    WriteText(Images() + "/fifotext.cue", "CDTEXTFILE \"fifo\"\nFILE \"audio.bin\" BINARY\n" + track);
  }
  std::string Fifo() const { return Images() + "/fifo"; }
};

TEST_F(HangingFiles, LoadsAreRefusedAtOnce) {
  for (const char* name : {"fifo.cue", "fifo.iso", "zero.iso", "random.cue", "loop.iso", "fifobin.cue", "zerobin.cue",
                           "fifotext.cue"}) {
    // Starts as true so that the check below passes only if the load ran and answered false.
    bool loaded = true;
    std::string error;
    tmtest::MustReturn(std::string("drive load of ") + name,
                       [&] { loaded = plat::LoadImageMedium(u'R', Images() + "/" + name, &error); });
    EXPECT_FALSE(loaded) << name;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << name << ": " << error;
    // A refused load leaves the drive as it was, with the blank medium a new recorder starts with.
    EXPECT_EQ(plat::ReadMedium(u'R')->status, plat::MediumStatus::Blank) << name;
  }
}

TEST_F(HangingFiles, StateFilesNamingThemReadAsUnreadableMedia) {
  const struct {
    const char* line;
  } cases[] = {{"audio=../images/fifo.cue"}, {"data=../images/fifo.iso"}, {"data=../images/zero.iso"},
               {"audio=../images/random.cue"}, {"audio=../images/zerobin.cue"}};
  for (const auto& c : cases) {
    std::string line = c.line;
    // "../images/fifo.cue" becomes the scratch folder followed by "/images/fifo.cue". Left
    // relative, the path would be refused for leaving the recorder's folder and the kind of file
    // would never be looked at.
    line.replace(line.find(".."), 2, m_folder);  // absolute: an image loaded from elsewhere
    WriteText(Recorder() + "/medium.state", "medium=CD-R\nstatus=closed\n" + line + "\n");
    std::optional<plat::MediumInfo> medium;
    std::optional<std::vector<plat::VolumeEntry>> root;
    // Both calls run under the guard, since listing the drive also needs the image. The results
    // are declared outside so they can be checked afterwards.
    tmtest::MustReturn(std::string("reading a medium of ") + c.line, [&] {
      medium = plat::ReadMedium(u'R');
      root = plat::ListFolder(u"R:\\");
    });
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium) << c.line;
    EXPECT_NE(medium->readError.find("not a regular file"), std::string::npos) << c.line << ": " << medium->readError;
    // An unreadable medium gives no listing at all, which differs from an empty folder.
    EXPECT_FALSE(root) << c.line;
  }
  // The state file itself.
  fs::remove(Recorder() + "/medium.state");
  ASSERT_EQ(::mkfifo((Recorder() + "/medium.state").c_str(), 0600), 0);
  std::optional<plat::MediumInfo> medium;
  tmtest::MustReturn("reading a FIFO state file", [&] { medium = plat::ReadMedium(u'R'); });
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
  EXPECT_NE(medium->readError.find("state file"), std::string::npos) << medium->readError;
}

TEST_F(HangingFiles, OnlyBlockDevicesBecomeOpticalDrives) {
  const std::string regular = Images() + "/audio.bin";
  // A regular file, a character device, a FIFO, a link to a device, a missing path and a relative
  // path. A refusal must give a reason and leave no drive P in the table.
  for (const std::string& device : {regular, std::string("/dev/null"), Fifo(), Images() + "/zero.iso",
                                    std::string("/dev/no-such-drive"), std::string("relative/sr0")}) {
    std::string error;
    EXPECT_FALSE(plat::AddOpticalDevice(u'P', device, &error)) << device;
    EXPECT_FALSE(error.empty()) << device;
    EXPECT_FALSE(plat::Drive(u'P')) << device;
  }
  std::string error;
  // The refusal itself was checked in the loop; this call is made for the wording of its error.
  plat::AddOpticalDevice(u'P', regular, &error);
  EXPECT_NE(error.find("not a block device"), std::string::npos) << error;
}

}  // namespace

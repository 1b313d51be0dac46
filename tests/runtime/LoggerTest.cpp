/*
 * Runs CLogger and the global logging functions against real files in the application-data folder
 * and settings in the registry. The fixture clears both before each test, so a test starts with no
 * global logger, an empty log folder and default settings. Tests create a logger, write through
 * it, release it and then read the file back, since releasing writes the stop banner. HeldFile
 * takes the same kind of lock as a rival writer and so forces the logger on to its numbered names.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/EngineRoot.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/Logger.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
namespace reg = plat::reg;

std::string LogFolder() { return plat::AppDataFolder() + "/Bexil/Tallowmere"; }
std::string DefaultLog() { return LogFolder() + "/Tallowmere.log"; }
// The zero is fixed text, so n must be a single digit: 1 gives Tallowmere01.log and 9 gives
// Tallowmere09.log.
std::string NumberedLog(int n) { return LogFolder() + "/Tallowmere0" + std::to_string(n) + ".log"; }

// The log's text, decoded from UTF-16LE, as UTF-8 for matching.
std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to uint8_t keep a byte such as 0xE9 from being sign-extended into the high half.
    // The shift binds tighter than the bitwise or, so E9 00 becomes 0x00E9.
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  }
  return plat::Utf16ToUtf8(text);
}

// The text with every "HH:MM:SS" time written as "T".
std::string MaskTimes(const std::string& text) {
  // Answers false past the end of the text, which lets the pattern test below look ahead without
  // checking each digit's index.
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Turns "12:34:56 : first" into "T : first", skipping all eight characters of the time, so
    // that expected texts need not know the clock.
    if (digit(i) && digit(i + 1) && i + 2 < text.size() && text[i + 2] == ':' && digit(i + 3) && digit(i + 4) &&
        i + 5 < text.size() && text[i + 5] == ':' && digit(i + 6) && digit(i + 7)) {
      out += 'T';
      i += 8;
    } else {
      out += text[i++];
    }
  }
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Holds a log file the way another writer does.
class HeldFile {
 public:
  // An flock lock belongs to the open file description, so it also shuts out a logger in this same
  // process that opens the file for itself. LOCK_NB makes a taken lock fail the check instead of
  // hanging the test.
  explicit HeldFile(const std::string& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644)) {
    EXPECT_TRUE(m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) << path;
  }
  ~HeldFile() {
    // Closing the only descriptor drops the lock; the file itself stays behind.
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  int m_fd;
};

class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The old logger goes first, because it would otherwise keep its file open and write its stop
    // banner after the folder was emptied.
    ReleaseGlobalLogger();
    std::error_code ec;
    fs::remove_all(LogFolder(), ec);
    // Made again at once because HeldFile and the tests that write a file beforehand need the
    // folder; O_CREAT makes a file but no directories.
    fs::create_directories(LogFolder(), ec);
    reg::DeleteKey(reg::Hive::CurrentUser, kLogSettingsKey);
  }
  void TearDown() override { ReleaseGlobalLogger(); }

  // The returned pointer carries the only reference. A test that calls this and ignores the result
  // creates and releases a logger in one statement, which leaves a complete log with both banners.
  InterfacePtr<ILogger> NewLogger() {
    InterfacePtr<CLogger> logger;
    EXPECT_EQ(MakeObject<CLogger>(logger.Put()), BO_OK);
    return logger;
  }
};

TEST_F(LoggerTest, MessageTextIsCutAt512AndLineFeedsBecomeBlanks) {
  std::u16string longText(600, u'x');
  EXPECT_EQ(CLogger::MessageText(longText), std::u16string(512, u'x'));
  // Only line feeds are replaced; the carriage return stays, so "\r\n" turns into "\r" and a
  // blank.
  EXPECT_EQ(CLogger::MessageText(u"a\nb\r\nc"), u"a b\r c");
  // A surrogate pair across the cut is left out whole.
  std::u16string pair = std::u16string(511, u'y') + u"\U0001F3B5" + u"z";
  EXPECT_EQ(CLogger::MessageText(pair), std::u16string(511, u'y'));
}

TEST_F(LoggerTest, LinesCarryTheTimePrefixAndOnlyLevelZeroIsWritten) {
  {
    InterfacePtr<ILogger> logger = NewLogger();
    EXPECT_EQ(logger->Write(kLogAllComponents, 0, u"first\nline"), BO_OK);
    // A line above level 0 is left out of the file but still answers BO_OK, so the result does not
    // tell whether anything was written.
    EXPECT_EQ(logger->Write(kLogAllComponents, 2, u"trace"), BO_OK);
    EXPECT_EQ(logger->Write(kLogAllComponents, 0, nullptr), BO_OK);
    EXPECT_EQ(logger->Write(kLogAllComponents, 0, std::u16string(600, u'm').c_str()), BO_OK);
    EXPECT_EQ(logger->Flush(), BO_OK);
  }
  std::string text = MaskTimes(ReadLog(DefaultLog()));
  EXPECT_NE(text.find("\r\nT : first line\r\n"), std::string::npos);
  EXPECT_EQ(text.find("trace"), std::string::npos);
  EXPECT_NE(text.find("T : " + std::string(512, 'm') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(513, 'm')), std::string::npos);
  // A null text writes the prefix alone, without a line end.
  EXPECT_NE(text.find("first line\r\nT : T : m"), std::string::npos);
}

// On a fresh machine the application-data folder and its parents do not exist yet: the
// logger makes the whole chain and writes its log.
TEST_F(LoggerTest, AFreshMachineGetsTheWholeFolderChain) {
  tmtest::ScratchFolder scratch{"logger-fresh"};
  tmtest::ScopedEnv data("XDG_DATA_HOME", scratch / "home/user/.local/share");
  NewLogger();
  // Spelled out in full instead of taken from DefaultLog(), so the test also checks which folder
  // is derived from XDG_DATA_HOME.
  const std::string log = scratch / "home/user/.local/share/Bexil/Tallowmere/Tallowmere.log";
  ASSERT_TRUE(fs::is_regular_file(log));
  EXPECT_NE(ReadLog(log).find("Logging started for Tallowmere component"), std::string::npos);
}

TEST_F(LoggerTest, BannersAndSystemInformationFrameTheLog) {
  NewLogger();
  std::string text = MaskTimes(ReadLog(DefaultLog()));
  const std::string stars(46, '*');
  const std::string start = "\r\n\r\n" + stars + "\r\nT : Logging started for Tallowmere component\r\n" + stars +
                            "\r\n\r\n\r\nSystemInformation:\r\n   Windows OS Version: Major=";
  const std::string version = ", Product=1\r\n   Tallowmere Dll Version: 12.2.0.74\r\n\r\n";
  const std::string stop =
      "\r\n" + stars + "\r\nT : Logging stopped for Tallowmere component\r\n" + stars + "\r\n\r\n\r\n";
  ASSERT_EQ(text.compare(0, start.size(), start), 0) << text;
  // The system's version numbers differ between machines. The text is therefore matched exactly
  // before and after them, and in between only the field labels are looked for.
  size_t at = text.find(version);
  ASSERT_NE(at, std::string::npos) << text;
  // The rest must equal the stop banner, which proves that an unused logger writes nothing else.
  EXPECT_EQ(text.substr(at + version.size()), stop);
  // The start text ends in "Major=", six characters, so stepping back by 6 puts that label into
  // the piece that is searched.
  std::string os = text.substr(start.size() - 6, at - start.size() + 6);
  for (const char* field : {"Major=", ", Minor=", ", BuildNumber=", ", PlatformId=2, ServicePack='", "', SP Major=0, SP Minor=0 , Suit=0"}) {
    EXPECT_NE(os.find(field), std::string::npos) << field << " in " << os;
  }
}

TEST_F(LoggerTest, FileIsUtf16LittleEndianWithoutByteOrderMark) {
  {
    InterfacePtr<ILogger> logger = NewLogger();
    logger->Write(kLogAllComponents, 0, u"\u00e9\U0001F3B5");
  }
  auto bytes = plat::ReadWholeFile(DefaultLog());
  ASSERT_TRUE(bytes && bytes->size() > 4);
  // The log opens with a line break, so the first two bytes are 0D 00. A byte order mark would put
  // FF FE there.
  EXPECT_EQ((*bytes)[0], '\r');
  EXPECT_EQ((*bytes)[1], 0);
  EXPECT_NE(ReadLog(DefaultLog()).find(" : \u00e9\U0001F3B5\r\n"), std::string::npos);
}

TEST_F(LoggerTest, SettingsLiveInTheRegistryAndTheLevelStaysZero) {
  // A level of 3 is planted first; the logger must ignore it and also write 0 back over it.
  reg::SetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogLevelValue, 3);
  {
    InterfacePtr<ILogger> logger = NewLogger();
    auto* object = static_cast<CLogger*>(logger.Get());
    EXPECT_EQ(object->Level(), 0u);
    EXPECT_EQ(object->Components(), kLogAllComponents);
  }
  // The fallback 99 makes a missing value fail the check, where a fallback of 0 would pass
  // unnoticed. The mask below falls back to 0 for the same reason.
  EXPECT_EQ(reg::GetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogLevelValue).value_or(99), 0u);
  EXPECT_EQ(reg::GetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue).value_or(0), kLogAllComponents);

  // A configured mask of 0 drops only calls whose own mask is 0.
  reg::SetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue, 0);
  {
    InterfacePtr<ILogger> logger = NewLogger();
    EXPECT_EQ(static_cast<CLogger*>(logger.Get())->Components(), 0u);
    logger->Write(0, 0, u"silent");
    logger->Write(kLogAllComponents, 0, u"loud");
    logger->Write(0x10, 0, u"component");
  }
  std::string text = ReadLog(DefaultLog());
  EXPECT_EQ(text.find("silent"), std::string::npos);
  EXPECT_NE(text.find("loud"), std::string::npos);
  EXPECT_NE(text.find("component"), std::string::npos);

  // A Components value of another type is replaced by the mask in use.
  reg::SetString(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue, "x");
  // Creating the logger is enough to repair the value; no line has to be written.
  NewLogger();
  EXPECT_EQ(reg::GetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue).value_or(0), kLogAllComponents);
}

TEST_F(LoggerTest, AFileOfTheSizeLimitIsEmptiedAndASmallerOneAppendedTo) {
  struct SizeCase {
    size_t size;
    bool kept;
  } cases[] = {{kLogSizeLimit, false}, {kLogSizeLimit - 1, true}};
  for (const SizeCase& c : cases) {
    std::string old(c.size, 'A');
    ASSERT_TRUE(plat::WriteFileAtomic(DefaultLog(), old.data(), old.size()));
    NewLogger();
    auto bytes = plat::ReadWholeFile(DefaultLog());
    ASSERT_TRUE(bytes);
    // Kept means that the old bytes still stand at the front and that the new banners follow them,
    // hence the larger size.
    bool kept = bytes->size() > c.size && std::string(bytes->begin(), bytes->begin() + c.size) == old;
    EXPECT_EQ(kept, c.kept) << c.size;
    if (!c.kept) {
      // An emptied file holds just the banners and system information of one logger, far less than
      // the old contents.
      EXPECT_LT(bytes->size(), size_t{4096});
    }
  }
}

TEST_F(LoggerTest, AFileHeldByAnotherWriterMovesTheLogToTheFirstFreeNumberedName) {
  HeldFile base(DefaultLog());
  {
    HeldFile first(NumberedLog(1));
    InterfacePtr<ILogger> logger = NewLogger();
    EXPECT_EQ(static_cast<CLogger*>(logger.Get())->HostPath(), NumberedLog(2));
    // While this logger holds its file, a second one moves on again.
    InterfacePtr<ILogger> second = NewLogger();
    EXPECT_EQ(static_cast<CLogger*>(second.Get())->HostPath(), NumberedLog(3));
  }
  // The block has ended, so names 1 to 3 are free again while the base name is still held. The
  // search starts over from the front and takes 1, not the number after the last one used.
  InterfacePtr<ILogger> logger = NewLogger();
  EXPECT_EQ(static_cast<CLogger*>(logger.Get())->HostPath(), NumberedLog(1));
  EXPECT_NE(ReadLog(NumberedLog(1)).find("Logging started"), std::string::npos);
}

TEST_F(LoggerTest, WithAllTenNamesHeldNoLoggerIsCreated) {
  // Held through pointers because a copied HeldFile would close the same descriptor twice, and a
  // growing vector may copy its elements.
  std::vector<std::unique_ptr<HeldFile>> held;
  held.push_back(std::make_unique<HeldFile>(DefaultLog()));
  for (int n = 1; n <= 9; ++n) held.push_back(std::make_unique<HeldFile>(NumberedLog(n)));
  InterfacePtr<CLogger> logger;
  EXPECT_EQ(MakeObject<CLogger>(logger.Put()), BO_E_WRITEFAILED);
  EXPECT_FALSE(logger);
  EXPECT_EQ(CreateGlobalLogger(), BO_E_WRITEFAILED);
  EXPECT_EQ(GlobalLogPath(), u"");
  EXPECT_EQ(LogLevel0(u"dropped"), BO_E_NOTCREATED);
  // Destroying the holders frees all ten names at once.
  held.clear();
  // A later call tries again.
  EXPECT_EQ(CreateGlobalLogger(), BO_OK);
  EXPECT_FALSE(GlobalLogPath().empty());
}

TEST_F(LoggerTest, SystemAttributeIsSetOnTheFile) {
  // Tries the attribute on a scratch file first, so that a file system unable to store it skips
  // the test instead of failing it.
  std::string probe = LogFolder() + "/probe";
  ASSERT_TRUE(plat::WriteFileAtomic(probe, "x", 1));
  if (!plat::SetFileAttributes(probe, plat::FILE_ATTRIBUTE_SYSTEM) ||
      !(plat::GetFileAttributes(probe) & plat::FILE_ATTRIBUTE_SYSTEM)) {
    GTEST_SKIP() << "file system without extended attributes";
  }
  NewLogger();
  EXPECT_TRUE(plat::GetFileAttributes(DefaultLog()) & plat::FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(LoggerTest, FrontEndsFormatWithWideMeaningsAndDropWithoutLogger) {
  EXPECT_EQ(LogLevel0(u"before %d", 1), BO_E_NOTCREATED);
  EXPECT_EQ(FlushGlobalLogger(), BO_E_NOTCREATED);
  ASSERT_EQ(CreateGlobalLogger(), BO_OK);
  EXPECT_EQ(GlobalLogPath(), plat::ToWindowsPath(DefaultLog()));
  // Passed as an argument for %s, not as the format, so its own percent signs must reach the log
  // untouched.
  const char16_t* outside = u"100%d %s";
  // Here %s takes wide text and %S narrow text, and %I64u takes a 64-bit number: 1 << 40 prints as
  // 1099511627776.
  EXPECT_EQ(LogLevel0(u"%s and %S: 0x%x %I64u %s", u"wide", "narrow", 255u, 1ull << 40, outside), BO_OK);
  EXPECT_EQ(LogLevel2(u"trace %d", 2), BO_OK);
  EXPECT_EQ(LogLevel1(u"info %d", 1), BO_OK);
  EXPECT_EQ(LogWithLevel(0x10, 0, u"component %d", 16), BO_OK);
  EXPECT_EQ(FlushGlobalLogger(), BO_OK);
  ReleaseGlobalLogger();
  EXPECT_EQ(GlobalLogPath(), u"");
  std::string text = ReadLog(DefaultLog());
  EXPECT_NE(text.find(" : wide and narrow: 0xff 1099511627776 100%d %s\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("trace"), std::string::npos);
  EXPECT_EQ(text.find("info"), std::string::npos);
  EXPECT_NE(text.find("component 16"), std::string::npos);
  EXPECT_NE(text.find("Logging stopped"), std::string::npos);
}

TEST_F(LoggerTest, CheckFailuresNameTheSourceAndTheLineOfTheCheck) {
  ASSERT_EQ(CreateGlobalLogger(), BO_OK);
  // The + 1 stands for the line of the call, which must directly follow this one. Anything put
  // between the two, even a comment, makes the expected number wrong.
  const int line = __LINE__ + 1;
  LogCheckFailure("Traverse");
  ReleaseGlobalLogger();
  std::string expected =
      " : Failure encounted in RIF_x macro at line: " + std::to_string(line) + " of file: Traverse. \r\n";
  EXPECT_NE(ReadLog(DefaultLog()).find(expected), std::string::npos) << ReadLog(DefaultLog());
}

TEST_F(LoggerTest, TheEnginesLogFilenameComesFirst) {
  InterfacePtr<IEngineRoot> root;
  if (GetEngineRoot(root.Put()) != BO_OK || !root) GTEST_SKIP() << "no engine module beside the tests";
  std::string custom = LogFolder() + "/custom.txt";
  // Clears the setting when the test ends, also when an ASSERT returns early; otherwise later
  // tests would log to the custom file. It keeps a plain pointer and must be declared after root,
  // so that it is destroyed while root still holds the engine.
  struct ResetSetting {
    IEngineRoot* root;
    ~ResetSetting() { root->SetString(ATTR_LOG_FILENAME, u""); }
  } reset{root.Get()};
  ASSERT_EQ(root->SetString(ATTR_LOG_FILENAME, plat::ToWindowsPath(custom).c_str()), BO_OK);
  {
    InterfacePtr<ILogger> logger = NewLogger();
    EXPECT_EQ(static_cast<CLogger*>(logger.Get())->HostPath(), custom);
    InterfacePtr<ILogger> second = NewLogger();
    // When the custom file is taken, the number goes after its stem and the extension becomes
    // .log: custom.txt leads to custom01.log.
    EXPECT_EQ(static_cast<CLogger*>(second.Get())->HostPath(), LogFolder() + "/custom01.log");
  }
  ASSERT_EQ(root->SetString(ATTR_LOG_FILENAME, u""), BO_OK);
  InterfacePtr<ILogger> logger = NewLogger();
  EXPECT_EQ(static_cast<CLogger*>(logger.Get())->HostPath(), DefaultLog());
}

TEST_F(LoggerTest, TheFileInUseIsFoundByItsWritersLock) {
  EXPECT_EQ(LogFileInUse(), u"");
  HeldFile base(DefaultLog());
  ASSERT_EQ(CreateGlobalLogger(), BO_OK);
  // The base name is held, so this logger writes to 01. The lookup below still reports the base
  // name, so its answer can differ from GlobalLogPath().
  EXPECT_EQ(GlobalLogPath(), plat::ToWindowsPath(NumberedLog(1)));
  EXPECT_EQ(LogFileInUse(), plat::ToWindowsPath(DefaultLog()));  // the first held name
  ReleaseGlobalLogger();
}

TEST_F(LoggerTest, RuntimeLinesReachTheLogWhileItExists) {
  EXPECT_EQ(RuntimeLog0(u"runtime before %d", 1), BO_E_NOTCREATED);
  ASSERT_EQ(CreateGlobalLogger(), BO_OK);
  EXPECT_EQ(RuntimeLog0(u"runtime line %d", 2), BO_OK);
  EXPECT_EQ(RuntimeLog2(u"runtime trace %d", 3), BO_OK);
  ReleaseGlobalLogger();
  EXPECT_EQ(RuntimeLog0(u"runtime after %d", 4), BO_E_NOTCREATED);
  std::string text = ReadLog(DefaultLog());
  EXPECT_NE(text.find(" : runtime line 2\r\n"), std::string::npos);
  EXPECT_EQ(text.find("runtime trace"), std::string::npos);
  // A line sent before the logger existed is lost; it is not kept and written later.
  EXPECT_EQ(text.find("runtime before"), std::string::npos);
}

TEST_F(LoggerTest, LinesFromSeveralThreadsNeverInterleave) {
  ASSERT_EQ(CreateGlobalLogger(), BO_OK);
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread ends its lines with 40 copies of its own letter, 'a' for thread 0 to 'f' for
      // thread 5, so a piece of another thread's line would show.
      for (int n = 0; n < kLines; ++n) LogLevel0(u"thread %d line %03d %s", t, n, std::u16string(40, u'a' + t));
    });
  }
  for (auto& thread : threads) thread.join();
  ReleaseGlobalLogger();
  std::string text = MaskTimes(ReadLog(DefaultLog()));
  int found = 0;
  for (size_t at = text.find("T : thread "); at != std::string::npos; at = text.find("T : thread ", at + 1)) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    // "T : thread " is 11 characters long, so the thread's digit is at index 11. This works for at
    // most ten threads.
    int thread = line[11] - '0';
    // The fixed part has 22 characters, as the number is padded to three digits, so a whole line
    // has 62.
    ASSERT_EQ(line.size(), std::string("T : thread 0 line 000 ").size() + 40) << line;
    EXPECT_EQ(line.substr(line.size() - 40), std::string(40, static_cast<char>('a' + thread))) << line;
    ++found;
  }
  // 6 threads with 150 lines each must give 900 lines, so none may be lost either.
  EXPECT_EQ(found, kThreads * kLines);
}

TEST_F(LoggerTest, FirstCallsFromSeveralThreadsCreateOneLogger) {
  std::vector<std::thread> threads;
  // Filled with 99 so that a result no thread has written fails the check. Each thread writes its
  // own element, and the vector is not resized meanwhile, so no lock is needed.
  std::vector<HRESULT> results(8, 99);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = CreateGlobalLogger(); });
  }
  for (auto& t : threads) t.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, BO_OK);
  EXPECT_EQ(CreateGlobalLogger(), BO_OK);
  ReleaseGlobalLogger();
  EXPECT_EQ(Count(ReadLog(DefaultLog()), "Logging started"), 1u);
  // A second logger would have found the default file taken and moved on to 01, so this file's
  // absence shows that only one was created.
  EXPECT_FALSE(fs::exists(NumberedLog(1)));
}

}  // namespace

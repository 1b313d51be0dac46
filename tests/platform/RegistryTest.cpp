/*
 * Drives the registry through its calls and also looks at the hive files behind them. Each fixture
 * test points TALLOWMERE_HOME at a fresh folder, where a hive is a text file such as HKCU.hive
 * that tests read, overwrite or backdate directly. Reads follow what the file holds now, and
 * changes rewrite it. A hive with a bad line still gives what can be read but accepts no change
 * until the file is repaired. Two processes may write the same hive at once, and readers must then
 * see whole versions only.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "support/ScratchFolder.h"

using namespace plat::reg;

namespace {

class RegistryTest : public testing::Test {
 protected:
  tmtest::ScratchFolder m_folder{"registry"};
  // Built from m_folder, so it must be declared after it. The home starts empty: a hive file
  // appears once a test writes to that hive.
  tmtest::ScopedEnv m_home{"TALLOWMERE_HOME", m_folder / "home"};

  // Returns the hive as it stands on disk, past the registry code, so tests can check the format
  // and prove that a refused change left the bytes alone. A missing file gives an empty string.
  std::string HiveText(const char* file) {
    std::ifstream in(m_folder / "home/" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Takes a view, so a std::string keeps its embedded NULs while a plain literal ends at its first
// one.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST_F(RegistryTest, ValuesOfEveryTypeComeBackAsStored) {
  // All 256 byte values, among them NUL, quotes, percent signs and line ends, which a text file
  // can hold only in encoded form.
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  // Data with a NUL inside is built with an explicit length: "Z:\a.dll" is 8 bytes, the NUL 1 and
  // "junk" 4, which makes 13. The last case has an empty name, which addresses the key's default
  // value.
  struct Case {
    const char* label;
    std::string name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"plain text", "InProcServer", REG_SZ, "Z:\\a\\b.dll"},
      {"empty text", "Empty", REG_SZ, ""},
      {"escapes", "Quote\"%]\n", REG_SZ, "a\"b%41c\r\n\t]\\"},
      {"text with a NUL inside", "Nul", REG_SZ, std::string("Z:\\a.dll\0junk", 13)},
      {"non-ASCII", "Grüße", REG_SZ, "Ärger 日本 \xF0\x9F\x8E\xB5"},
      {"dword", "Level", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"binary of every byte", "Blob", REG_BINARY, everyByte},
      {"empty binary", "Nothing", REG_BINARY, ""},
      {"short dword", "Odd", REG_DWORD, std::string("\1\2", 2)},
      {"other type", "Multi", 7, std::string("a\0b\0\0", 5)},
      {"default value", "", REG_SZ, "default"},
  };
  // All values are stored before the first is read, so a write that damages a neighbour in the
  // same key is noticed.
  for (const Case& c : cases) {
    ASSERT_TRUE(SetValue(Hive::LocalMachine, "SOFTWARE\\Test", c.name, c.type, c.data.data(), c.data.size())) << c.label;
  }
  for (const Case& c : cases) {
    auto value = GetValue(Hive::LocalMachine, "SOFTWARE\\Test", c.name);
    ASSERT_TRUE(value) << c.label;
    EXPECT_EQ(value->type, c.type) << c.label;
    EXPECT_EQ(value->data, Bytes(c.data)) << c.label;
  }
  // A terminator counted in the size is not stored.
  ASSERT_TRUE(SetValue(Hive::LocalMachine, "SOFTWARE\\Test", "Counted", REG_SZ, "abc", 4));
  EXPECT_EQ(GetValue(Hive::LocalMachine, "SOFTWARE\\Test", "Counted")->data, Bytes("abc"));
  // The stored bytes 78 56 34 12 are read as little-endian, lowest byte first.
  EXPECT_EQ(*GetDword(Hive::LocalMachine, "SOFTWARE\\Test", "Level"), 0x12345678u);
  // GetString ends at the first NUL, although GetValue returned all 13 bytes of the same value.
  EXPECT_EQ(*GetString(Hive::LocalMachine, "SOFTWARE\\Test", "Nul"), "Z:\\a.dll");
  EXPECT_EQ(*GetString(Hive::LocalMachine, "SOFTWARE\\Test", ""), "default");
  // Typed reads of another type, or of a DWORD of the wrong size, answer nothing.
  EXPECT_FALSE(GetString(Hive::LocalMachine, "SOFTWARE\\Test", "Level"));
  EXPECT_FALSE(GetDword(Hive::LocalMachine, "SOFTWARE\\Test", "InProcServer"));
  // "Odd" has the right type but holds 2 bytes, so there is no number to return.
  EXPECT_FALSE(GetDword(Hive::LocalMachine, "SOFTWARE\\Test", "Odd"));
  EXPECT_FALSE(GetValue(Hive::LocalMachine, "SOFTWARE\\Test", "Missing"));
  EXPECT_FALSE(GetValue(Hive::LocalMachine, "SOFTWARE\\Missing", "Level"));
}

TEST_F(RegistryTest, HivesAreSeparateReadableFilesOnlyTheUserCanRead) {
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "BEXCLSID\\{0}", "InProcServer", "Z:\\x\\Tm20.dll"));
  ASSERT_TRUE(SetDword(Hive::CurrentUser, "SOFTWARE\\Bexil\\Log Settings", "Level", 3));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, "BEXCLSID"));
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "BEXCLSID"));
  EXPECT_TRUE(KeyExists(Hive::ClassesRoot, "BEXCLSID\\{0}"));

  EXPECT_EQ(HomeFolder(), m_folder / "home");
  struct stat st {};
  ASSERT_EQ(stat(HomeFolder().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The folder is open to its owner
  // alone, and the hive file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((HomeFolder() + "/HKCR.hive").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = HiveText("HKCR.hive");
  // A key is a line in brackets with its values on the lines below, each with a type tag.
  // Backslashes are written singly; the doubled ones here are C++ escapes. A DWORD is written as
  // eight hex digits.
  EXPECT_NE(text.find("[BEXCLSID\\{0}]\n\"InProcServer\"=sz:\"Z:\\x\\Tm20.dll\"\n"), std::string::npos) << text;
  EXPECT_NE(HiveText("HKCU.hive").find("\"Level\"=dword:00000003"), std::string::npos);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, "Software\\Bexil\\Ärger"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "SOFTWARE\\bexil\\ärger"));
  // Leading, repeated and trailing backslashes do not count as components.
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "\\software\\\\BEXIL\\"));
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, "SOFTWARE\\BEXIL\\ÄRGER"));  // the same key
  // The second CreateKey succeeded without adding a key, and the name keeps the spelling it was
  // first created with. Case folding reaches beyond ASCII, as "Ärger" and "ÄRGER" show.
  EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, ""), std::vector<std::string>{"Software"});
  EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, "software\\bexil"), std::vector<std::string>{"Ärger"});

  ASSERT_TRUE(SetDword(Hive::CurrentUser, "software\\BEXIL", "Level", 1));
  // Overwrites the value set as "Level": the data becomes 2 while the stored name stays as it was,
  // so the listing has one entry.
  ASSERT_TRUE(SetDword(Hive::CurrentUser, "SOFTWARE\\Bexil", "LEVEL", 2));
  EXPECT_EQ(EnumValues(Hive::CurrentUser, "Software\\Bexil"), std::vector<std::string>{"Level"});
  EXPECT_EQ(*GetDword(Hive::CurrentUser, "Software\\Bexil", "level"), 2u);
  EXPECT_TRUE(DeleteValue(Hive::CurrentUser, "Software\\Bexil", "lEvEl"));
  EXPECT_FALSE(DeleteValue(Hive::CurrentUser, "Software\\Bexil", "Level"));
  EXPECT_TRUE(EnumValues(Hive::CurrentUser, "Software\\Bexil").empty());
}

TEST_F(RegistryTest, EnumerationListsSubkeysInOrderAndValuesAsSet) {
  // The keys are created out of order to show that listing sorts them. "Deep" lies one level
  // further down and must not appear, as only direct subkeys are listed.
  for (const char* key : {"K\\delta", "K\\Alpha", "K\\charlie", "K\\Bravo", "K\\Alpha\\Deep"}) {
    ASSERT_TRUE(CreateKey(Hive::LocalMachine, key));
  }
  for (const char* name : {"zeta", "Alpha", "mid"}) ASSERT_TRUE(SetString(Hive::LocalMachine, "K", name, name));
  EXPECT_EQ(EnumSubkeys(Hive::LocalMachine, "K"), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  // Values are not sorted but keep the order in which they were first set.
  EXPECT_EQ(EnumValues(Hive::LocalMachine, "K"), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
  // A missing key lists as empty, just like a key without subkeys; KeyExists tells the two apart.
  EXPECT_TRUE(EnumSubkeys(Hive::LocalMachine, "K\\Missing").empty());
  EXPECT_TRUE(EnumValues(Hive::LocalMachine, "K\\Missing").empty());
  EXPECT_TRUE(EnumSubkeys(Hive::LocalMachine, "K\\Bravo").empty());
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubkeysAndNothingElse) {
  // Setting a value creates the missing keys on its path, here four levels.
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "BEXCLSID\\{1}\\Sub\\Deeper", "v", "1"));
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "BEXCLSID\\{1}", "InProcServer", "a"));
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "BEXCLSID\\{2}", "InProcServer", "b"));
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "BEXCLSID\\{10}", "InProcServer", "c"));
  EXPECT_TRUE(DeleteKey(Hive::ClassesRoot, "bexclsid\\{1}"));
  EXPECT_FALSE(KeyExists(Hive::ClassesRoot, "BEXCLSID\\{1}"));
  EXPECT_FALSE(KeyExists(Hive::ClassesRoot, "BEXCLSID\\{1}\\Sub\\Deeper"));
  // Names are ordered as text, so "{10}" comes before "{2}". Both also prove that deleting "{1}"
  // spared its neighbours.
  EXPECT_EQ(EnumSubkeys(Hive::ClassesRoot, "BEXCLSID"), (std::vector<std::string>{"{10}", "{2}"}));
  EXPECT_EQ(*GetString(Hive::ClassesRoot, "BEXCLSID\\{10}", "InProcServer"), "c");
  // False means nothing was deleted: the key is already gone, the path is empty and would mean the
  // whole hive, or the parent does not exist.
  EXPECT_FALSE(DeleteKey(Hive::ClassesRoot, "BEXCLSID\\{1}"));
  EXPECT_FALSE(DeleteKey(Hive::ClassesRoot, ""));
  EXPECT_FALSE(DeleteKey(Hive::ClassesRoot, "Nowhere\\{1}"));
  // Re-creating a deleted key does not bring back its old values.
  ASSERT_TRUE(CreateKey(Hive::ClassesRoot, "BEXCLSID\\{1}"));
  EXPECT_TRUE(EnumValues(Hive::ClassesRoot, "BEXCLSID\\{1}").empty());
}

TEST_F(RegistryTest, KeyNamesWithAnyCharacterSurviveTheFile) {
  // Holds the characters the file format itself uses: brackets, quotes, percent escapes and line
  // ends. The literal "%25" would come back as "%" if the percent sign were decoded without having
  // been encoded.
  const std::string odd = "br]ack[et %25 \"q\" \t\r\n end";
  ASSERT_TRUE(SetString(Hive::CurrentUser, "A\\" + odd, "x", "y"));
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, "A\\plain"));
  EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, "A"), (std::vector<std::string>{odd, "plain"}));
  EXPECT_EQ(*GetString(Hive::CurrentUser, "A\\" + odd, "x"), "y");
  // The 12 characters are "A\nul", a NUL and "inside". The key is refused rather than cut short at
  // the NUL.
  EXPECT_FALSE(CreateKey(Hive::CurrentUser, std::string("A\\nul\0inside", 12)));
}

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNeverOverwritten) {
  // Also creates the home folder into which the damaged file is then written.
  ASSERT_TRUE(SetString(Hive::LocalMachine, "Keep", "v", "1"));
  const std::string broken = "; Tallowmere registry hive 1\n[Keep]\n\"v\"=sz:\"unterminated\nnot a line\n";
  ASSERT_TRUE(plat::WriteFileAtomic(HomeFolder() + "/HKLM.hive", broken.data(), broken.size()));
  // What reads is still read; the hive names its first bad line and is not written.
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, "Keep"));
  EXPECT_EQ(GetString(Hive::LocalMachine, "Keep", "v"), std::nullopt);
  auto fault = FindHiveFault(Hive::LocalMachine);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, HomeFolder() + "/HKLM.hive");
  EXPECT_EQ(fault->line, 3u);
  // Faults belong to one hive, and a hive whose file does not exist yet has none.
  EXPECT_FALSE(FindHiveFault(Hive::CurrentUser));
  EXPECT_FALSE(SetString(Hive::LocalMachine, "Other", "v", "2"));
  EXPECT_FALSE(DeleteKey(Hive::LocalMachine, "Keep"));
  EXPECT_EQ(HiveText("HKLM.hive"), broken);
  // Lines ended with CR LF, as an editor may leave them, still read.
  const std::string crlf = "; Tallowmere registry hive 1\r\n[Keep]\r\n\"v\"=sz:\"1%0D\"\r\n";
  ASSERT_TRUE(plat::WriteFileAtomic(HomeFolder() + "/HKLM.hive", crlf.data(), crlf.size()));
  EXPECT_EQ(GetString(Hive::LocalMachine, "Keep", "v"), "1\r");
  // The fault went away with the bad file: it is judged from the present content, so repairing the
  // file is enough to make the hive writable again.
  EXPECT_FALSE(FindHiveFault(Hive::LocalMachine));
  // The other hives are unaffected.
  EXPECT_TRUE(SetString(Hive::CurrentUser, "Other", "v", "2"));
}

// Hives edited by hand or by a hostile program: each bad line is named, every other key still
// reads, and the file is left as it was. A path deeper or longer than a key can be is refused
// as soon as it is seen, so it never builds a tree.
TEST_F(RegistryTest, ABadLineIsNamedAndTheRestStillReads) {
  std::string deep;
  // Gives 200000 characters for 100000 levels. The third case below takes the first 43008 of them,
  // which is 21504 levels of one-letter names.
  for (int i = 0; i < 100000; ++i) deep += "a\\";
  std::string longName(42 * 1024, 'n');
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"a key 100000 levels deep", "[" + deep + "]"},
      {"a 42 KB key name", "[Keys\\" + longName + "]"},
      {"a 42 KB path of short names", "[" + std::string(deep, 0, 42 * 1024) + "]"},
      {"a key line without its bracket", "[Keys\\Open"},
      {"a value of no known type", "\"v\"=float:1.5"},
      {"a repeated value", "\"first\"=sz:\"again\""},
      {"a line of no kind", "garbage"},
  };
  // Nothing has been written through the registry yet, so the home folder has to be made before a
  // file can be put there.
  ASSERT_TRUE(plat::CreateFolders(HomeFolder()));
  for (const Case& c : cases) {
    const std::string text = "; Tallowmere registry hive 1\n[Keys]\n\"first\"=sz:\"1\"\n" + c.line +
                             "\n\"after\"=dword:00000002\n[Keys\\Later]\n\"last\"=sz:\"3\"\n";
    ASSERT_TRUE(plat::WriteFileAtomic(HomeFolder() + "/HKCU.hive", text.data(), text.size())) << c.name;
    auto fault = FindHiveFault(Hive::CurrentUser);
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(fault->line, 4u) << c.name;
    // In the repeated-value case the earlier value stands: "first" stays "1" and the repetition is
    // the fault.
    EXPECT_EQ(GetString(Hive::CurrentUser, "Keys", "first"), "1") << c.name;
    EXPECT_EQ(GetString(Hive::CurrentUser, "Keys\\Later", "last"), "3") << c.name;
    // A value under a key line that cannot be read is left out with it.
    const bool keyLine = c.line[0] == '[';
    EXPECT_EQ(GetDword(Hive::CurrentUser, "Keys", "after").has_value(), !keyLine) << c.name;
    EXPECT_FALSE(SetString(Hive::CurrentUser, "Keys", "new", "x")) << c.name;
    EXPECT_FALSE(DeleteKey(Hive::CurrentUser, "Keys\\Later")) << c.name;
    EXPECT_EQ(HiveText("HKCU.hive"), text) << c.name;
  }
}

TEST_F(RegistryTest, KeysHaveWindowsLimitsOnDepthAndNameLength) {
  std::string path;
  // Builds "k\k\k..." with 512 components; the first gets no backslash. That depth is the limit,
  // and one more level is refused below.
  for (int i = 0; i < 512; ++i) path += (i ? "\\k" : "k");
  EXPECT_TRUE(CreateKey(Hive::CurrentUser, path));
  EXPECT_FALSE(CreateKey(Hive::CurrentUser, path + "\\k"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, path));
  // The deepest key survives a write and a fresh read of the file.
  ASSERT_TRUE(SetString(Hive::CurrentUser, path, "v", "deep"));
  EXPECT_EQ(GetString(Hive::CurrentUser, path, "v"), "deep");
  EXPECT_FALSE(FindHiveFault(Hive::CurrentUser));
  // Deleting the top key takes all 512 levels with it.
  ASSERT_TRUE(DeleteKey(Hive::CurrentUser, "k"));

  // Names count UTF-16 units: 255 are kept, 256 refused, a character beyond the BMP counts two.
  const std::string e = "\xC3\xA9";        // U+00E9
  const std::string g = "\xF0\x9F\x8E\xB5";  // U+1F3B5
  auto repeat = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  EXPECT_TRUE(CreateKey(Hive::CurrentUser, "Names\\" + std::string(255, 'x')));
  EXPECT_FALSE(CreateKey(Hive::CurrentUser, "Names\\" + std::string(256, 'x')));
  // 255 units but 510 bytes of UTF-8, so a limit counted in bytes would wrongly refuse this name.
  EXPECT_TRUE(CreateKey(Hive::CurrentUser, "Names\\" + repeat(e, 255)));
  EXPECT_FALSE(CreateKey(Hive::CurrentUser, "Names\\" + repeat(e, 256)));
  // 127 characters of two units each plus one "x" make exactly 255. With 128 of them the name
  // comes to 256 and is refused.
  EXPECT_TRUE(CreateKey(Hive::CurrentUser, "Names\\" + repeat(g, 127) + "x"));
  EXPECT_FALSE(CreateKey(Hive::CurrentUser, "Names\\" + repeat(g, 128)));
  // The limit also holds where a key is created on the way to setting a value.
  EXPECT_FALSE(SetString(Hive::CurrentUser, std::string(300, 'y'), "v", "x"));
  // The three accepted names are there, and the refused ones left no key behind.
  EXPECT_EQ(EnumSubkeys(Hive::CurrentUser, "Names").size(), 3u);
}

// Uses no fixture, because the test needs TALLOWMERE_HOME itself. The paths need not exist, as
// only the returned text is compared. The inner scopes limit a variable to the check it is meant
// for.
TEST(RegistryHomeTest, HomeFollowsTheEnvironment) {
  tmtest::ScopedEnv home("HOME", std::string("/home/someone"));
  {
    tmtest::ScopedEnv own("TALLOWMERE_HOME", std::string("/x/own/"));
    // The program's own variable wins over the others and is used as it is, apart from the
    // trailing slash; no "tallowmere" folder is appended.
    EXPECT_EQ(HomeFolder(), "/x/own");
  }
  // Unset for the rest of the test so that the next source in line, XDG_CONFIG_HOME, comes into
  // play.
  tmtest::ScopedEnv own("TALLOWMERE_HOME", std::nullopt);
  {
    tmtest::ScopedEnv xdg("XDG_CONFIG_HOME", std::string("/x/config"));
    EXPECT_EQ(HomeFolder(), "/x/config/tallowmere");
  }
  {
    tmtest::ScopedEnv xdg("XDG_CONFIG_HOME", std::string("relative/config"));
    // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, and the
    // answer is the same as with the variable unset.
    EXPECT_EQ(HomeFolder(), "/home/someone/.config/tallowmere");
  }
  tmtest::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(HomeFolder(), "/home/someone/.config/tallowmere");
}

// Writers in two processes rewrite a large hive while readers check that every read sees
// one whole version: all the payload values intact and no update of another writer lost.
TEST_F(RegistryTest, ReadersNeverSeeHalfAHiveAndWritersLoseNoUpdate) {
  constexpr int kPayloads = 16;
  constexpr int kUpdates = 40;
  const std::string key = "SOFTWARE\\Big";
  // Each payload has its own length and fill byte: number 15 is 11776 bytes of 106. Together the
  // 16 come to 126976 bytes, so a rewrite takes long enough for a reader to fall into it, and a
  // cut or mixed value cannot pass for the right one.
  auto payload = [](int i) { return std::vector<uint8_t>(4096 + 512 * i, static_cast<uint8_t>(i * 7 + 1)); };
  for (int i = 0; i < kPayloads; ++i) {
    auto data = payload(i);
    ASSERT_TRUE(SetValue(Hive::LocalMachine, key, "Payload" + std::to_string(i), REG_BINARY, data.data(), data.size()));
  }
  auto writeLoop = [&](const std::string& prefix) {
    bool ok = true;
    // SetDword stands before "&& ok" so that it still runs after an earlier failure; the other way
    // round, the first failure would end the writing.
    for (int i = 0; i < kUpdates; ++i) ok = SetDword(Hive::LocalMachine, key, prefix + std::to_string(i), i) && ok;
    return ok;
  };

  // Forked before any reader thread starts, because a child gets only the calling thread and could
  // inherit a lock that nobody is left to release.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves without running the destructors and exit handlers the child shares with the test
  // process. The outcome travels in the exit status, since a failed check in the child would not
  // reach the parent's report.
  if (child == 0) _exit(writeLoop("Child") ? 0 : 1);

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      size_t lastCount = 0;
      // Ends when the writers are finished, or after 100000 rounds at the latest.
      for (int round = 0; round < 100000 && !done; ++round) {
        const auto names = EnumValues(Hive::LocalMachine, key);
        // The writers only add values, so within one reader the count may stay or grow. A smaller
        // one would mean half a file or a return to an older version.
        bool whole = names.size() >= static_cast<size_t>(kPayloads) && names.size() >= lastCount;
        for (int i = 0; whole && i < kPayloads; ++i) {
          // Values list in the order they were set and the payloads were set before any writer
          // began, so they must hold the first 16 places.
          whole = names[static_cast<size_t>(i)] == "Payload" + std::to_string(i);
        }
        // This is a second read and may see a later version than the names did. That does no harm,
        // as no writer touches a payload. The last one is the longest, so a cut would show best
        // there.
        auto sample = GetValue(Hive::LocalMachine, key, "Payload" + std::to_string(kPayloads - 1));
        whole = whole && sample && sample->data == payload(kPayloads - 1);
        lastCount = names.size();
        if (!whole) ++badReads;
        ++reads;
      }
    });
  }
  const bool parentWrote = writeLoop("Parent");
  int status = 0;
  // Waited for before done is set, so the readers keep checking while the child is still writing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  done = true;
  for (auto& reader : readers) reader.join();

  EXPECT_TRUE(parentWrote);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
  const auto names = EnumValues(Hive::LocalMachine, key);
  // 16 payloads and 40 updates from each process make 96. A writer that started from an outdated
  // copy would have dropped some of the other's values.
  EXPECT_EQ(names.size(), static_cast<size_t>(kPayloads + 2 * kUpdates));
  for (int i = 0; i < kUpdates; ++i) {
    EXPECT_EQ(GetDword(Hive::LocalMachine, key, "Child" + std::to_string(i)), static_cast<DWORD>(i));
    EXPECT_EQ(GetDword(Hive::LocalMachine, key, "Parent" + std::to_string(i)), static_cast<DWORD>(i));
  }
}

TEST_F(RegistryTest, WholeKeysAreReadAndReplacedInOneStep) {
  ASSERT_TRUE(SetString(Hive::LocalMachine, "Drive", "Old", "gone soon"));
  ASSERT_TRUE(SetDword(Hive::LocalMachine, "Drive\\Sub", "Kept", 1));
  // "kind" names the same value as "Kind". The later data wins, but the entry keeps its first
  // position and spelling, so two values remain. The bytes 3, 0, 0, 0 are the DWORD 3.
  const std::vector<NamedValue> values = {{"Kind", {REG_SZ, Bytes("HostFolder")}},
                                          {"DriveType", {REG_DWORD, {3, 0, 0, 0}}},
                                          {"kind", {REG_SZ, Bytes("second of the same name wins")}}};
  ASSERT_TRUE(ReplaceValues(Hive::LocalMachine, "Drive", values));
  auto read = GetValues(Hive::LocalMachine, "DRIVE");
  ASSERT_TRUE(read);
  // "Old" is not among the new values and is gone: the list replaces the values of the key instead
  // of being merged into them.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].name, "Kind");
  EXPECT_EQ((*read)[0].value.data, Bytes("second of the same name wins"));
  EXPECT_EQ((*read)[1].name, "DriveType");
  EXPECT_EQ(GetDword(Hive::LocalMachine, "Drive", "DriveType"), 3u);
  EXPECT_EQ(GetDword(Hive::LocalMachine, "Drive\\Sub", "Kept"), 1u);  // subkeys stay
  // Unlike EnumValues, this tells a missing key from an empty one.
  EXPECT_FALSE(GetValues(Hive::LocalMachine, "Missing"));
  // An empty list still creates the key, together with its missing parent.
  ASSERT_TRUE(ReplaceValues(Hive::LocalMachine, "New\\Key", {}));
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, "New\\Key"));
}

// A hive that has rested is kept in memory; any later version of the file, written by
// another process or edited in place behind the same times, is read again.
TEST_F(RegistryTest, AKeptHiveNeverHidesALaterVersion) {
  ASSERT_TRUE(SetString(Hive::CurrentUser, "Cached", "v", "old"));
  const std::string file = HomeFolder() + "/HKCU.hive";
  timespec past[2] = {};
  clock_gettime(CLOCK_REALTIME, &past[0]);
  // Moves the file's times a minute back so that it counts as rested without the test having to
  // wait. Entry 0 is the access time and entry 1 the modification time, and both get the same
  // value.
  past[0].tv_sec -= 60;
  past[1] = past[0];
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "old");
  // The repeat gives the kept copy a chance to answer, so the later checks start from a hive
  // already in memory.
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "old");

  std::string text = HiveText("HKCU.hive");
  const size_t at = text.find("old");
  ASSERT_NE(at, std::string::npos);
  // The same length as before, so the file size does not give the change away and the offset in at
  // stays valid for the edit further down.
  text.replace(at, 3, "new");
  ASSERT_TRUE(plat::WriteFileAtomic(file, text.data(), text.size()));
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "new");

  // Gives the new file exactly the times of the old one; the read that follows may then keep this
  // version.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "new");
  {
    // Opening for both reading and writing does not truncate, so three bytes change inside the
    // same file. The block closes the stream before the times are set back; a later flush would
    // move the modification time again.
    std::fstream edit(file, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(static_cast<std::streamoff>(at));
    edit.write("NEW", 3);
  }
  // File, size and modification time now all match the kept version. What still differs is the
  // content and the inode's change time, which utimensat cannot set to a chosen value.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "NEW");
  // Updates start from the file, not from what was kept.
  ASSERT_TRUE(SetString(Hive::CurrentUser, "Cached", "w", "2"));
  // Had the update been built on the kept "new", writing "w" would have put that back into the
  // file.
  EXPECT_EQ(GetString(Hive::CurrentUser, "Cached", "v"), "NEW");
}

// The cryptographor and the crypto data stream: cipher choice, hidden names, whole files and
// buffers, fragment ranges, heads delivered across buffers, and streams read side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "CipherFixtures.h"
#include "backup/CryptoDataStream.h"
#include "backup/Cryptographor.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "support/DriveFixtures.h"

namespace {

// Checks enciphered output against reference bytes that the fixtures build from a password and the
// plain data, so the product is not only compared with itself. Patterned sources go to a folder
// per test; the cryptographor turns them into a head followed by cipher data, as a whole file or
// buffer, as a source range read in pieces, or block by block for a writer. The data stream serves
// such a range to an engine and goes on with zeros after it. Range and writer runs use the
// password and algorithm held by the object, while whole-file and buffer calls are given the
// password.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed);
  return out;
}

// A missing attribute comes back as an empty string, so a name that was not set shows up as a
// plain mismatch in the comparison.
std::u16string Text(IAttributeContainer* node, ULONG id) {
  return ReadString(node, id).value_or(u"");
}

InterfacePtr<IAttributeContainer> Node() {
  InterfacePtr<CAttributeContainerConcreate> node;
  EXPECT_EQ(MakeObject<CAttributeContainerConcreate>(node.Put()), BO_OK);
  return node;
}

class CryptographorTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fixture::TestFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::u16string Win(const std::string& name) { return fixture::WindowsPath(folder + "/" + name); }
  std::string Host(const std::string& name) { return folder + "/" + name; }
  // The own-cipher content a reader gets for plain, read in pieces on the 16-byte grid.
  std::vector<uint8_t> Collect(CCryptographor& c, ULONG capacity) {
    // Reading ends at the first call that delivers nothing. The guard bounds the loop at 10,000
    // reads, so a range that never ends fails the comparison instead of hanging the test.
    std::vector<uint8_t> out, buffer(capacity);
    for (int guard = 0; guard < 10000; ++guard) {
      ULONG delivered = 0;
      EXPECT_EQ(c.Read(buffer.data(), capacity, &delivered), BO_OK);
      if (delivered == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + delivered);
    }
    return out;
  }

  std::string folder;
};

TEST_F(CryptographorTest, SelectsOnlyOfferedProviders) {
  CCryptographor c;
  // One object can be switched between algorithms: index 3 gives the own provider, index 1 then
  // replaces it with RC4.
  EXPECT_TRUE(c.SelectAlgorithm(3));
  EXPECT_EQ(c.ProviderName(), kOwnProviderName);
  EXPECT_EQ(c.AlgorithmName(), u"AES-128M");
  EXPECT_TRUE(c.SelectAlgorithm(1));
  EXPECT_EQ(c.AlgorithmName(), u"RC4");
  EXPECT_EQ(c.KeyBits(), 128u);
  // Base and Strong are never in the provider list.
  EXPECT_FALSE(c.SelectAlgorithm(0));
  EXPECT_FALSE(c.SelectAlgorithm(2));
  EXPECT_FALSE(c.SelectAlgorithm(4));

  struct Case {
    const char16_t* text;
    bool ok;
    const char16_t* algorithm;
  } cases[] = {
      {u"Microsoft Enhanced Cryptographic Provider v1.0", true, u"RC4"},
      {u"Microsoft Enhanced Cryptographic Provider v1.0 (128 bit)", true, u"RC4"},
      {u"Microsoft Enhanced Cryptographic Provider / Pyrel Labs AES-128 Modified Cryptographic Provider", true,
       u"AES-128M"},
      {u"Microsoft Strong Cryptographic Provider", false, nullptr},
      {u"Something Else", false, nullptr},
  };
  for (const auto& tc : cases) {
    CCryptographor fresh;
    EXPECT_EQ(fresh.SelectProviderByName(tc.text), tc.ok) << std::string(tc.text, tc.text + 20);
    if (tc.ok) {
      EXPECT_EQ(fresh.AlgorithmName(), tc.algorithm);
    }
  }
  // The offered indexes depend on the provider object handed in: with both of its flags false,
  // index 3, accepted above, is refused.
  CCryptoProvider noLibrary(false, false);
  CCryptographor without(noLibrary);
  EXPECT_FALSE(without.SelectAlgorithm(3));
}

// Generated names are a letter for the node kind and the decimal number padded to seven digits, so
// file 12 gives F0000012. With keep set the number plays no part and the last extension is
// replaced: report.final.doc becomes report.final.$cr, and README, having none, just gains it.
TEST_F(CryptographorTest, HiddenNames) {
  struct Case {
    ULONG kind, number;
    const char16_t* longName;
    bool keep, noExtension;
    const char16_t* expected;
  } cases[] = {
      {kNodeKindFolder, 7, u"Photos", false, false, u"D0000007"},
      {kNodeKindFile, 12, u"a.txt", false, false, u"F0000012.$cr"},
      {kNodeKindFile, 12, u"a.txt", false, true, u"F0000012"},
      {kNodeKindFile, 0, u"report.final.doc", true, false, u"report.final.$cr"},
      {kNodeKindFile, 0, u"README", true, false, u"README.$cr"},
      {kNodeKindFile, 1234567, u"x", false, false, u"F1234567.$cr"},
  };
  for (const auto& tc : cases) {
    auto node = Node();
    node->SetString(ATTR_LONG_NAME, tc.longName);
    CCryptographor c;
    std::u16string name;
    ASSERT_TRUE(c.MakeHiddenName(node.Get(), tc.kind, tc.number, &name, tc.keep, tc.noExtension));
    EXPECT_EQ(name, tc.expected);
    // The hidden name replaces both stored names, so the original long name can no longer be read
    // from the node after this call.
    EXPECT_EQ(Text(node.Get(), ATTR_LONG_NAME), tc.expected);
    EXPECT_EQ(Text(node.Get(), ATTR_SHORT_NAME), tc.expected);
    EXPECT_EQ(node->GetLong(ATTR_ATTRIBUTES), 2u);
  }
  auto node = Node();
  node->SetString(ATTR_LONG_NAME, u"LAYOUT.kfl");
  CCryptographor c;
  std::u16string name;
  // Unlike the keep form above, this call leaves the old extension in place and adds the new one
  // behind it.
  ASSERT_TRUE(c.AppendCryptExtension(node.Get(), &name));
  EXPECT_EQ(name, u"LAYOUT.kfl.$cr");
  EXPECT_EQ(Text(node.Get(), ATTR_SHORT_NAME), u"LAYOUT.kfl.$cr");
}

TEST_F(CryptographorTest, WholeFilesAndBuffersMatchTheIndependentForm) {
  struct Case {
    const char* name;
    std::u16string_view provider;
    // Sizes 5003 and 777 are no multiples of 16, so the last, partial block is covered, and size 0
    // covers a file that has no data at all.
    size_t size;
  } cases[] = {
      {"own-empty", kOwnProviderName, 0},
      {"own", kOwnProviderName, 5000 + 3},
      {"rc4-empty", u"Microsoft Enhanced Cryptographic Provider v1.0", 0},
      {"rc4", u"Microsoft Enhanced Cryptographic Provider v1.0", 777},
  };
  for (const auto& tc : cases) {
    auto plain = Pattern(tc.size);
    fixture::WriteFile(Host(tc.name), plain);
    const bool own = tc.provider == kOwnProviderName;
    auto expected = own ? fixture::OwnCipherFile(u"file-pass", plain) : fixture::Rc4File("file-pass", plain);
    CCryptographor c;
    ASSERT_TRUE(c.EncryptFileToFile(tc.provider, u"file-pass", Win(tc.name), Win(std::string(tc.name) + ".$cr")))
        << tc.name;
    EXPECT_EQ(fixture::ReadFile(Host(std::string(tc.name) + ".$cr")), expected) << tc.name;
    std::vector<uint8_t> inMemory;
    // The file and buffer calls must give identical bytes for the same password and data. The
    // output therefore has to be repeatable: a random part in the head would break this
    // comparison.
    ASSERT_TRUE(c.EncryptBuffer(tc.provider, u"file-pass", plain, &inMemory)) << tc.name;
    EXPECT_EQ(inMemory, expected) << tc.name;
    EXPECT_FALSE(c.Active());

    ASSERT_TRUE(c.DecryptFile(u"file-pass", Win(std::string(tc.name) + ".$cr"), Win(std::string(tc.name) + ".out")));
    EXPECT_EQ(fixture::ReadFile(Host(std::string(tc.name) + ".out")), plain) << tc.name;
    std::vector<uint8_t> back;
    ASSERT_TRUE(c.DecryptBuffer(u"file-pass", inMemory, &back));
    EXPECT_EQ(back, plain);
    // A wrong password is reported by the return value, so a caller need not inspect the
    // deciphered bytes to notice it.
    EXPECT_FALSE(c.DecryptBuffer(u"other-pass", inMemory, &back));
  }
  // Even an empty source yields the complete 1,024-byte head, so an enciphered file of zero length
  // does not occur with this provider.
  EXPECT_EQ(fixture::ReadFile(Host("own-empty.$cr")).size(), 1024u);

  CCryptographor c;
  // An unknown provider, a missing source and the password "short" are each refused, and the check
  // after them requires that no target file is left behind.
  EXPECT_FALSE(c.EncryptFileToFile(u"No Such Provider", u"file-pass", Win("own"), Win("none.$cr")));
  EXPECT_FALSE(c.EncryptFileToFile(kOwnProviderName, u"file-pass", Win("missing"), Win("none.$cr")));
  EXPECT_FALSE(c.EncryptFileToFile(kOwnProviderName, u"short", Win("own"), Win("none.$cr")));
  EXPECT_FALSE(std::filesystem::exists(Host("none.$cr")));
}

// Sources on a disc are enciphered and deciphered like host files, under any case of their
// names; the disc itself is never written.
TEST_F(CryptographorTest, FilesOfAnOpticalMediumAreSources) {
  const auto plain = Pattern(3000, 7);
  const auto enciphered = fixture::OwnCipherFile(u"disc-pass", plain);
  // The image holds the plain and the enciphered form under upper-case names, while the calls
  // below ask for them in lower and mixed case.
  tmtest::ScopedOpticalImage disc(u'R', Host("optical"),
                                  {{"DATA/PLAIN.BIN", std::string(plain.begin(), plain.end())},
                                   {"DATA/SECRET.CR", std::string(enciphered.begin(), enciphered.end())}});
  ASSERT_TRUE(disc.Loaded());
  CCryptographor c;
  ASSERT_TRUE(c.EncryptFileToFile(kOwnProviderName, u"disc-pass", u"R:\\data\\plain.bin", Win("plain.$cr")));
  EXPECT_EQ(fixture::ReadFile(Host("plain.$cr")), enciphered);
  ASSERT_TRUE(c.DecryptFile(u"disc-pass", u"R:\\Data\\Secret.cr", Win("secret.out")));
  EXPECT_EQ(fixture::ReadFile(Host("secret.out")), plain);
  // No password or algorithm is set directly on this object; only the whole-file calls above have
  // run on it. The range covers 16 bytes, and Close ends it before the next calls.
  ASSERT_TRUE(c.StartEncryptFile(u"R:\\DATA\\PLAIN.BIN", 1000, 1016));
  c.Close();
  // A target on the disc is refused both for a new name and, in the next call, for a name that
  // already exists there.
  EXPECT_FALSE(c.EncryptFileToFile(kOwnProviderName, u"disc-pass", Win("plain.$cr"), u"R:\\DATA\\NEW.CR"));
  EXPECT_FALSE(c.DecryptFile(u"disc-pass", Win("plain.$cr"), u"R:\\DATA\\PLAIN.BIN"));
}

TEST_F(CryptographorTest, HeadIsDeliveredAcrossSmallBuffers) {
  auto plain = Pattern(3000);
  fixture::WriteFile(Host("src"), plain);
  CCryptographor c;
  c.SetPassword(u"range-pass");
  ASSERT_TRUE(c.SelectAlgorithm(1));
  ASSERT_TRUE(c.StartEncryptFile(Win("src"), 0, plain.size()));
  // The 3,000 source bytes alone need thirty reads of 100 bytes, so the output is right only if
  // the position in head and data carries over from one call to the next.
  EXPECT_EQ(Collect(c, 100), fixture::Rc4File("range-pass", plain));
  // The count starts at 7 so that the zero expected below proves that Read stored it. A finished
  // range answers BO_OK with nothing delivered, not an error.
  ULONG delivered = 7;
  BYTE buffer[16];
  EXPECT_EQ(c.Read(buffer, sizeof buffer, &delivered), BO_OK);  // the range is delivered
  EXPECT_EQ(delivered, 0u);
  c.Close();
  EXPECT_FALSE(c.Active());
}

TEST_F(CryptographorTest, RangesOfTheSource) {
  auto plain = Pattern(30000);
  fixture::WriteFile(Host("src"), plain);
  CCryptographor c;
  c.SetPassword(u"range-pass");
  ASSERT_TRUE(c.SelectAlgorithm(3));
  // The end offset is exclusive: 20480 to 25480 gives 5,000 bytes. The range is enciphered as a
  // file of its own, with its own head, as the reference built from just these bytes shows.
  ASSERT_TRUE(c.StartEncryptFile(Win("src"), 20480, 25480));
  std::vector<uint8_t> range(plain.begin() + 20480, plain.begin() + 25480);
  EXPECT_EQ(Collect(c, 4096), fixture::OwnCipherFile(u"range-pass", range));

  // A source that is shorter than its range fails instead of giving zeros.
  ASSERT_TRUE(c.StartEncryptFile(Win("src"), 29000, 31000));
  // The source ends at 30,000, so only 1,000 of the 2,000 bytes asked for exist. Starting still
  // succeeds; the shortage appears on reading, and 8,192 bytes are enough to reach it in a single
  // call.
  std::vector<uint8_t> buffer(8192);
  ULONG delivered = 0;
  EXPECT_EQ(c.Read(buffer.data(), 8192, &delivered), BO_E_BUSY);
  // A range whose end lies before its start and a source that does not exist are refused at the
  // start, before any read.
  EXPECT_FALSE(c.StartEncryptFile(Win("src"), 100, 50));
  EXPECT_FALSE(c.StartEncryptFile(Win("missing"), 0, 10));
}

TEST_F(CryptographorTest, StartEncryptHandsTheHeadToTheWriter) {
  CCryptographor c;
  c.SetPassword(u"writer-pass");
  ASSERT_TRUE(c.SelectAlgorithm(3));
  std::vector<uint8_t> out(1024);
  ULONG size = 0;
  // The head needs 1,024 bytes, so a capacity of 1,000 is refused. The same object can be started
  // again straight afterwards.
  EXPECT_FALSE(c.StartEncrypt(out.data(), 1000, &size));
  ASSERT_TRUE(c.StartEncrypt(out.data(), 1024, &size));
  EXPECT_EQ(size, 1024u);
  auto plain = Pattern(4096);
  // Write enciphers in place, so it works on a copy; the plain bytes are still needed to build the
  // reference.
  auto block = plain;
  ULONG length = 0;
  ASSERT_EQ(c.Write(block.data(), &length, 4096), BO_OK);
  EXPECT_EQ(length, 4096u);
  out.insert(out.end(), block.begin(), block.end());
  c.Finish();
  EXPECT_EQ(out, fixture::OwnCipherFile(u"writer-pass", plain));
  EXPECT_EQ(c.Write(block.data(), &length, 16), BO_E_BUSY);  // nothing active
}

TEST_F(CryptographorTest, AttachingGivesFileNodesAStreamOverTheirRange) {
  fixture::WriteFile(Host("src"), Pattern(30000));
  // Held through a pointer so that the test can destroy it while the stream attached to the node
  // is still in use.
  auto project = std::make_unique<CCryptographor>();
  project->SetPassword(u"attach-pass");
  ASSERT_TRUE(project->SelectAlgorithm(3));

  auto fragment = Node();
  fragment->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 5000);
  fragment->SetLong(ATTR_FILE_FRAGMENT_NUMBER, 2);
  fragment->SetLong(ATTR_ADDRESS_IN_BLOCKS, 10);
  fragment->SetString(ATTR_LONG_PATH_NAME, Win("src").c_str());
  ASSERT_TRUE(project->AttachEncryptStream(fragment.Get(), kNodeKindFile));
  // The node's size grows by 1,280 because the stream delivers a head and padding besides the
  // 5,000 data bytes.
  EXPECT_EQ(fragment->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 5000u + 1280u);
  void* pointer = nullptr;
  ASSERT_EQ(fragment->GetPtr(ATTR_DATA_STREAM_POINTER, &pointer), BO_OK);
  // The attribute gives back an untyped pointer to the IDataStream base. It must be cast to that
  // base first and only then to the class, since a direct cast would be wrong if the base does not
  // sit at the start of the object.
  auto* stream = static_cast<CCryptoDataStream*>(static_cast<IDataStream*>(pointer));
  // With a fragment number set, the block address gives the start: 10 blocks of 2,048 bytes are
  // 20480, and the 5,000 bytes of the fragment end at 25480.
  EXPECT_EQ(stream->Start(), 20480u);
  EXPECT_EQ(stream->End(), 25480u);
  EXPECT_EQ(stream->Path(), Win("src"));
  // GetPtr has added no reference, so this pointer is borrowed and must not be used once the node
  // is gone.
  EXPECT_EQ(stream->RefCount(), 1);  // held by the node

  auto whole = Node();
  whole->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 300);
  // The address is the same as above but there is no fragment number, so it is ignored and the
  // range starts at 0.
  whole->SetLong(ATTR_ADDRESS_IN_BLOCKS, 10);
  whole->SetString(ATTR_LONG_PATH_NAME, Win("src").c_str());
  ASSERT_TRUE(project->AttachEncryptStream(whole.Get(), kNodeKindFile));
  ASSERT_EQ(whole->GetPtr(ATTR_DATA_STREAM_POINTER, &pointer), BO_OK);
  auto* wholeStream = static_cast<CCryptoDataStream*>(static_cast<IDataStream*>(pointer));
  EXPECT_EQ(wholeStream->Start(), 0u);
  EXPECT_EQ(wholeStream->End(), 300u);

  // Folders and imported files are accepted but get no stream, and their size must stay as it was.
  for (bool folderNode : {true, false}) {
    auto node = Node();
    node->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 300);
    if (!folderNode) node->SetBool(ATTR_FILE_IS_IMPORTED, true);
    ASSERT_TRUE(project->AttachEncryptStream(node.Get(), folderNode ? kNodeKindFolder : kNodeKindFile));
    EXPECT_EQ(node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 300u);
    pointer = nullptr;
    node->GetPtr(ATTR_DATA_STREAM_POINTER, &pointer);
    EXPECT_EQ(pointer, nullptr);
  }

  // The stream reads on after the project's cryptographor is gone.
  project.reset();
  // The stream has to carry its own password and algorithm to pass from here on. The buffer is
  // larger than the enciphered range, so its tail must be zeros.
  std::vector<uint8_t> buffer(6400);
  ULONG delivered = 0;
  ASSERT_EQ(stream->Read(buffer.data(), 6400, &delivered), BO_OK);
  const auto source = Pattern(30000);
  auto expected =
      fixture::OwnCipherFile(u"attach-pass", std::vector<uint8_t>(source.begin() + 20480, source.begin() + 25480));
  expected.resize(6400, 0);
  EXPECT_EQ(buffer, expected);
}

class CryptoDataStreamTest : public CryptographorTest {
 protected:
  InterfacePtr<IDataStream> Stream(const std::string& name, ULONGLONG start, ULONGLONG end) {
    // These settings die when the function returns, so a stream cannot rely on them later.
    // Creation also succeeds for a source that does not exist; that shows only on opening or
    // reading.
    CCryptographor settings;
    settings.SetPassword(u"stream-pass");
    EXPECT_TRUE(settings.SelectAlgorithm(3));
    InterfacePtr<CCryptoDataStream> stream;
    EXPECT_EQ(MakeObject<CCryptoDataStream>(stream.Put(), settings, Win(name), start, end), BO_OK);
    return stream;
  }
};

TEST_F(CryptoDataStreamTest, ReadsHeadDataAndZeroPadding) {
  auto plain = Pattern(100);
  fixture::WriteFile(Host("small"), plain);
  auto stream = Stream("small", 0, 100);
  // Filled with 0xAA so that the zeros expected behind the data must have been written by Read.
  std::vector<uint8_t> buffer(4096, 0xAA);
  ULONG delivered = 0;
  ASSERT_EQ(stream->Read(buffer.data(), 4096, &delivered), BO_OK);
  EXPECT_EQ(delivered, 4096u);
  auto expected = fixture::OwnCipherFile(u"stream-pass", plain);
  expected.resize(4096, 0);
  EXPECT_EQ(buffer, expected);
  // Past its range the stream keeps filling whole buffers with zeros and BO_OK. It gives no sign
  // of the end, so the reader has to stop by the size it knows.
  ASSERT_EQ(stream->Read(buffer.data(), 4096, &delivered), BO_OK);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(stream->Close(), BO_OK);
  EXPECT_EQ(stream->Close(), BO_OK);

  // Read after Close starts the range anew with a new head.
  ASSERT_EQ(stream->Read(buffer.data(), 4096, &delivered), BO_OK);
  EXPECT_EQ(buffer, expected);

  // What the engine writes (head, data, zeros to data + 1,280) deciphers to the plain data.
  expected.resize(plain.size() + kStreamSizeRaise);
  std::vector<uint8_t> back;
  CCryptographor reader;
  // The Stream form is for data with zeros behind it. Here 1,380 bytes go in and exactly the 100
  // plain bytes must come out.
  ASSERT_TRUE(reader.DecryptBuffer(u"stream-pass", expected, &back, CipherFileForm::Stream));
  EXPECT_EQ(back, plain);

  // Seek accepts its arguments and answers BO_OK, Write and SetOption are refused, and GetSize
  // gives 0, so the length has to be taken from elsewhere.
  EXPECT_EQ(stream->Seek(1, 2, 3, 4), BO_OK);
  EXPECT_EQ(stream->Write(1, 2, 3), BO_E_BUSY);
  EXPECT_EQ(stream->GetSize(), 0u);
  EXPECT_EQ(stream->SetOption(1, 2), BO_E_BUSY);
}

TEST_F(CryptoDataStreamTest, OpeningAMissingSourceAnswers9) {
  auto stream = Stream("missing", 0, 10);
  EXPECT_EQ(stream->Open(0, 0, 0, 0, 0), BO_E_WRITEFAILED);
  std::vector<uint8_t> buffer(2048);
  ULONG delivered = 0;
  // Read opens the source itself when none is open, so it gives the same error as Open and not a
  // buffer of zeros.
  EXPECT_EQ(stream->Read(buffer.data(), 2048, &delivered), BO_E_WRITEFAILED);
}

TEST_F(CryptoDataStreamTest, StreamsOpenSideBySideDoNotMix) {
  auto a = Pattern(9000, 3), b = Pattern(7000, 5);
  fixture::WriteFile(Host("a"), a);
  fixture::WriteFile(Host("b"), b);
  auto first = Stream("a", 0, a.size());
  auto second = Stream("b", 0, b.size());
  std::vector<uint8_t> outA, outB, buffer(2048);
  // Six reads of 2,048 bytes take 12,288 from each stream, past the end of both sources, so the
  // alternation also covers the change from data to zero padding.
  for (int i = 0; i < 6; ++i) {
    ULONG delivered = 0;
    ASSERT_EQ(first->Read(buffer.data(), 2048, &delivered), BO_OK);
    outA.insert(outA.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(second->Read(buffer.data(), 2048, &delivered), BO_OK);
    outB.insert(outB.end(), buffer.begin(), buffer.end());
  }
  auto expectedA = fixture::OwnCipherFile(u"stream-pass", a);
  auto expectedB = fixture::OwnCipherFile(u"stream-pass", b);
  expectedA.resize(outA.size(), 0);
  expectedB.resize(outB.size(), 0);
  EXPECT_EQ(outA, expectedA);
  EXPECT_EQ(outB, expectedB);
}

}  // namespace

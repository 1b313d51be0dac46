// The codec module's objects: writers with their format records and tags, decoders over the
// files they write, files written under a temporary name, and the module found through the
// registry.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CodecObjects.h"
#include "runtime/PrivateAttributeIds.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "TestModules.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"
#include "support/DriveFixtures.h"
#include "support/WithinTime.h"

namespace {

std::u16string WindowsPath(const std::string& host) { return plat::ToWindowsPath(host); }

// Builds the manager directly with MakeObject, so these tests do not depend on the module being
// registered. The last test covers the way through the registry.
InterfacePtr<IAudioCodecManager> NewManager() {
  InterfacePtr<CCodecManager> manager;
  EXPECT_EQ(MakeObject<CCodecManager>(manager.Put()), BO_OK);
  return manager;
}

TEST(CodecModule, WritersDescribeTheirFormats) {
  auto manager = NewManager();
  ULONG writers = 0;
  ASSERT_EQ(manager->GetWriterCount(&writers), BO_OK);
  EXPECT_EQ(writers, 4u);
  // The order is part of what is tested, since the other tests pick writers by index: 0 for WAV, 1
  // for FLAC and 3 for MP3.
  const char16_t* names[] = {u"WAV", u"FLAC", u"Ogg Vorbis", u"MP3"};
  for (ULONG i = 0; i < writers; ++i) {
    InterfacePtr<IAudioFileWriter> writer;
    ASSERT_EQ(manager->CreateFile(i, writer.Put()), BO_OK);
    EXPECT_EQ(ReadString(writer.Get(), AttrWriterName), names[i]);
    ULONG formats = 0;
    ASSERT_EQ(writer->GetFormatCount(&formats), BO_OK);
    ASSERT_GT(formats, 0u);
    CodecFormatRecord record;
    char16_t* formatName = nullptr;
    // Format 0 of each writer has to be 16-bit stereo at 44100 Hz, and the round trip below relies
    // on it when it selects format 0.
    ASSERT_EQ(writer->GetFormat(0, &record, &formatName), BO_OK);
    EXPECT_EQ(record.channels, 2);
    EXPECT_EQ(record.framesPerSecond, 44100u);
    EXPECT_EQ(record.bitsPerSample, 16);
    EXPECT_NE(formatName, nullptr);
    // The name was allocated for the caller and goes back through the writer that handed it out.
    writer->Free(formatName);
    // Valid indexes end at formats - 1, so the count itself is the first one refused. The null
    // name is not the cause, as the MP3 loop below passes null too.
    EXPECT_EQ(writer->GetFormat(formats, &record, nullptr), BO_E_INVALIDARG);
  }
  InterfacePtr<IAudioFileWriter> none;
  EXPECT_NE(manager->CreateFile(writers, none.Put()), BO_OK);

  // MP3 constant-bit-rate formats carry their exact rate; the variable ones the flag.
  InterfacePtr<IAudioFileWriter> mp3;
  ASSERT_EQ(manager->CreateFile(3, mp3.Put()), BO_OK);
  ULONG count = 0;
  mp3->GetFormatCount(&count);
  bool sawVariable = false;
  for (ULONG i = 0; i < count; ++i) {
    CodecFormatRecord record;
    mp3->GetFormat(i, &record, nullptr);
    // One kbit/s is 1000 / 8 = 125 bytes per second, so a whole bit rate leaves no remainder: 128
    // kbit/s is 16000 bytes, or 128 times 125.
    EXPECT_EQ(record.avgBytesPerSecond % 125, 0u);
    sawVariable = sawVariable || (record.flags & kCodecFormatVariable);
  }
  EXPECT_TRUE(sawVariable);
}

// Writes frames of the test signal through writer format index; answers the file's path.
std::u16string WriteThroughModule(IAudioCodecManager* manager, ULONG writerIndex, ULONG format,
                                  const std::string& hostPath, const std::vector<int16_t>& signal) {
  // Format, input layout and tags are all set before OpenFile. The checks are EXPECT because the
  // function returns a value, so a failed step is reported and the later ones still run.
  InterfacePtr<IAudioFileWriter> writer;
  EXPECT_EQ(manager->CreateFile(writerIndex, writer.Put()), BO_OK);
  EXPECT_EQ(writer->SetFileFormatByIndex(format), BO_OK);
  EXPECT_EQ(writer->SetAudioFormat(2, 44100, 2), BO_OK);
  // Asking for 1 in place of 2 is refused, and the refusal must not disturb the setting accepted
  // just before, which the write below uses.
  EXPECT_EQ(writer->SetAudioFormat(1, 44100, 2), BO_E_INVALIDARG);
  InterfacePtr<IAttributeContainer> tags;
  EXPECT_EQ(writer->GetTagContainer(tags.Put()), BO_OK);
  tags->SetString(ATTR_TITLE, u"Module Title");
  tags->SetString(ATTR_COMPOSER, u"");
  tags->SetLong(ATTR_TRACK_NUMBER, 3);
  EXPECT_EQ(writer->AddTags(tags.Get()), BO_OK);
  std::u16string path = WindowsPath(hostPath);
  EXPECT_EQ(writer->OpenFile(path.c_str(), kWriterCreateAlways), BO_OK);
  ULONG written = 0;
  // Lengths are counted in stereo frames, not in samples or bytes, hence half the number of
  // samples.
  EXPECT_EQ(writer->Write(reinterpret_cast<const BYTE*>(signal.data()), static_cast<ULONG>(signal.size() / 2), &written),
            0u);
  EXPECT_EQ(written, signal.size() / 2);
  EXPECT_FALSE(std::filesystem::exists(hostPath));  // still under its temporary name
  EXPECT_EQ(writer->CloseFile(), BO_OK);
  EXPECT_TRUE(std::filesystem::exists(hostPath));
  // While it is being written the file carries this suffix, and CloseFile must leave just the
  // final name behind.
  EXPECT_FALSE(std::filesystem::exists(hostPath + ".partial"));
  return path;
}

TEST(CodecModule, DecoderReadsWhatTheWriterWrote) {
  auto manager = NewManager();
  std::string folder = fixtures::AudioTestFolder("module_roundtrip");
  // 44200 frames are 75 blocks of 588 with 100 left over, so a writer or reader that worked in
  // whole blocks would lose or add frames.
  fixtures::AudioFileSpec spec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100 + 100);
  std::vector<int16_t> signal = fixtures::TestSignal(spec);
  // Just the WAV and FLAC writers, because their samples come back unchanged and can be compared
  // exactly. The files get no extension, so the decoder has to go by their content.
  for (ULONG writer : {0u, 1u}) {
    std::u16string path = WriteThroughModule(manager.Get(), writer, 0, folder + "/out" + std::to_string(writer), signal);
    InterfacePtr<IAudioDecoder> decoder;
    ASSERT_EQ(manager->GetDecoder(path.c_str(), decoder.Put()), BO_OK);
    ASSERT_EQ(decoder->Open(path.c_str(), kDecoderOpenDefault), BO_OK);
    ASSERT_EQ(decoder->SetOutputFormat(2, 44100, 2), BO_OK);
    // The decoder accepts stereo at 44100 Hz and refuses another rate, leaving the accepted format
    // in force for the read below.
    EXPECT_EQ(decoder->SetOutputFormat(2, 48000, 2), BO_E_INVALIDARG);
    LONGLONG frames = 0;
    ASSERT_EQ(decoder->GetLength(&frames), BO_OK);
    EXPECT_EQ(frames, static_cast<LONGLONG>(spec.frames));
    EXPECT_EQ(ReadString(decoder.Get(), ATTR_TITLE), u"Module Title");
    EXPECT_EQ(decoder->GetLong(ATTR_TRACK_NUMBER), 3u);

    // Room for 100 frames more than the file has: the read asks for 44300, gets 44200 and sets the
    // flag to 1 at the end.
    std::vector<int16_t> out(signal.size() + 200);
    ULONG delivered = 0;
    BYTE flag = 0;
    ASSERT_EQ(decoder->Read(reinterpret_cast<BYTE*>(out.data()), static_cast<ULONG>(out.size() / 2), &delivered, &flag),
              0u);
    EXPECT_EQ(delivered, spec.frames);
    EXPECT_EQ(flag, 1);
    out.resize(2 * delivered);
    EXPECT_EQ(out, signal);

    LONGLONG position = -1;
    // Offsets count frames, so 100 before the end of 44200 is 44100. The seek by 0 from the
    // current place then serves to ask for the position.
    ASSERT_EQ(decoder->Seek(kSeekFromEnd, -100, &position), BO_OK);
    EXPECT_EQ(position, static_cast<LONGLONG>(spec.frames) - 100);
    ASSERT_EQ(decoder->Seek(kSeekFromCurrent, 0, &position), BO_OK);
    EXPECT_EQ(position, static_cast<LONGLONG>(spec.frames) - 100);
    // A position before the first frame is refused and not moved up to 0.
    EXPECT_EQ(decoder->Seek(kSeekFromStart, -1, &position), BO_E_INVALIDARG);
    EXPECT_EQ(decoder->Close(), BO_OK);
  }
}

TEST(CodecModule, AbandonedWriterLeavesNoFile) {
  auto manager = NewManager();
  std::string host = fixtures::AudioTestFolder("module_abandon") + "/half.flac";
  std::u16string path = WindowsPath(host);
  {
    // The writer goes out of scope without CloseFile, so its release has to remove the unfinished
    // file.
    InterfacePtr<IAudioFileWriter> writer;
    ASSERT_EQ(manager->CreateFile(1, writer.Put()), BO_OK);
    ASSERT_EQ(writer->OpenFile(path.c_str(), kWriterCreateAlways), BO_OK);
    std::vector<int16_t> silence(2 * 588);
    ULONG written = 0;
    ASSERT_EQ(writer->Write(reinterpret_cast<const BYTE*>(silence.data()), 588, &written), BO_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(host));
  // Nor its temporary name.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(host).parent_path()));
}

TEST(CodecModule, DecoderRefusesMissingAndForeignFiles) {
  auto manager = NewManager();
  std::string folder = fixtures::AudioTestFolder("module_bad");
  InterfacePtr<IAudioDecoder> decoder;
  // The decoder is obtained under one path and then asked to open others, so each failure below is
  // the result of Open itself.
  ASSERT_EQ(manager->GetDecoder(u"Z:\\x.wav", decoder.Put()), BO_OK);
  std::u16string missing = WindowsPath(folder + "/missing.wav");
  EXPECT_EQ(decoder->Open(missing.c_str(), kDecoderOpenDefault), BO_E_WRITEFAILED);
  std::filesystem::path text = folder + "/notes.mp3";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("plain text, no audio frames here", f);
  std::fclose(f);
  std::u16string foreign = WindowsPath(text.string());
  // This file opens but holds no audio, which gives a different code from a path that cannot be
  // opened. The mp3 extension does not change that.
  EXPECT_EQ(decoder->Open(foreign.c_str(), kDecoderOpenDefault), BO_E_NODECODER);
  EXPECT_EQ(decoder->Open(u"relative.wav", kDecoderOpenDefault), BO_E_WRITEFAILED);
}

// A source on a disc decodes like a host file: the decoder reads through the file API.
TEST(CodecModule, DecoderReadsAWaveFileOnAnOpticalMedium) {
  std::string folder = fixtures::AudioTestFolder("module_optical");
  fixtures::AudioFileSpec spec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 4410);
  ASSERT_TRUE(fixtures::WriteAudioFile(folder + "/song.wav", spec));
  std::ifstream in(folder + "/song.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entry has an upper-case path and a mixed-case second name, and the test opens it with the
  // mixed-case spelling.
  tmtest::ScopedOpticalImage disc(u'R', folder + "/disc", {{"MUSIC/SONG.WAV", bytes, "Song.wav"}});
  ASSERT_TRUE(disc.Loaded());
  auto manager = NewManager();
  InterfacePtr<IAudioDecoder> decoder;
  ASSERT_EQ(manager->GetDecoder(u"R:\\Music\\Song.wav", decoder.Put()), BO_OK);
  ASSERT_EQ(decoder->Open(u"R:\\Music\\Song.wav", kDecoderOpenDefault), BO_OK);
  LONGLONG frames = 0;
  ASSERT_EQ(decoder->GetLength(&frames), BO_OK);
  EXPECT_EQ(frames, static_cast<LONGLONG>(spec.frames));
  std::vector<int16_t> out(2 * spec.frames);
  ULONG delivered = 0;
  // The request is for exactly the frames in the file, and the end flag may be left out by passing
  // null.
  ASSERT_EQ(decoder->Read(reinterpret_cast<BYTE*>(out.data()), static_cast<ULONG>(spec.frames), &delivered, nullptr), BO_OK);
  EXPECT_EQ(delivered, spec.frames);
  EXPECT_EQ(out, fixtures::TestSignal(spec));
  // The disc is read-only: writing there fails at once.
  InterfacePtr<IAudioFileWriter> writer;
  ASSERT_EQ(manager->CreateFile(0, writer.Put()), BO_OK);
  EXPECT_EQ(writer->OpenFile(u"R:\\Music\\Copy.wav", kWriterCreateAlways), BO_E_WRITEFAILED);
}

// A FIFO (or a link to a device) in place of an audio file is refused, never read from.
TEST(CodecModule, DecoderRefusesAFifoWithoutWaiting) {
  std::string folder = fixtures::AudioTestFolder("module_fifo");
  ASSERT_EQ(mkfifo((folder + "/song.wav").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.wav").c_str()), 0);
  for (const char* name : {"/song.wav", "/zero.wav"}) {
    SCOPED_TRACE(name);
    // The manager and decoder are made inside the lambda and the path is copied into it, so a
    // blocked open would hold nothing that belongs to this test.
    auto answer = tmtest::WithinTime(std::chrono::seconds(1), [path = WindowsPath(folder + name)] {
      InterfacePtr<CCodecManager> manager;
      MakeObject<CCodecManager>(manager.Put());
      InterfacePtr<IAudioDecoder> decoder;
      // A failure before the open gets a value of its own, so it is not reported as the result of
      // the open.
      if (!manager || manager->GetDecoder(path.c_str(), decoder.Put()) != BO_OK) return HRESULT{0xFFFFu};
      return decoder->Open(path.c_str(), kDecoderOpenDefault);
    });
    ASSERT_TRUE(answer) << "the open blocked";
    EXPECT_EQ(*answer, BO_E_WRITEFAILED);
  }
}

// The module as the system reaches it: registered, then created through the object runtime.
TEST(CodecModule, FoundThroughTheRegistry) {
  // The test program's environment has to register the module before this runs. Without that the
  // class id could not be resolved, and this line names the cause.
  ASSERT_TRUE(audiotest::TestModulesEnvironment::codecRegistered);
  InterfacePtr<IAudioCodecManager> manager;
  ASSERT_EQ(BoCreate<IAudioCodecManager>(CLSID_CodecMain3, manager.Put()), BO_OK);
  ULONG writers = 0;
  EXPECT_EQ(manager->GetWriterCount(&writers), BO_OK);
  EXPECT_EQ(writers, 4u);
}

}  // namespace

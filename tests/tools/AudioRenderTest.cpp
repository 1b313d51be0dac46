// The renderer of `tallowmere audio render` over a fake layout: the track grammar, the set-up
// of each track, overlaps set once every track is in, and the WAV file written whole.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>

#include "audio/AudioStreamTestSupport.h"
#include "audio/AudioTrack.h"
#include "render/AudioRenderer.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioTrack.h"
#include "support/OverlapWiring.h"

namespace {

using fixtures::AudioFileSpec;

// The table gives one accepted command line and ten refused ones, whose error text must match word
// for word. The parse after the table then checks the fields an accepted line fills. An option
// applies to the TRACK before it, so `--title` ahead of the first track is refused.
TEST(RenderArgs, Grammar) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* error;
  } cases[] = {
      {{"-o", "x.wav", "a.wav", "--trim", "10:20", "--fade", "5", "--curve", "eqpower", "b.wav"}, true, ""},
      {{"a.wav"}, false, "-o OUT.wav is required"},
      {{"-o", "x.wav"}, false, "no TRACK given"},
      {{"-o", "x.wav", "--title", "T", "a.wav"}, false, "--title belongs after a TRACK"},
      {{"-o", "x.wav", "a.wav", "--overlap", "75"}, false, "--overlap of the last track has no next track"},
      {{"-o", "x.wav", "a.wav", "--trim", "x"}, false, "--trim needs blocks as N or N:M"},
      {{"-o", "x.wav", "a.wav", "--curve", "log"}, false, "--curve is linear or eqpower"},
      {{"-o", "x.wav", "--track", "2", "a.wav"}, false, "--track is beyond the tracks given"},
      {{"-o", "x.wav", "--blocks", "0", "a.wav"}, false, "--blocks needs a number from 1 to 4500"},
      {{"-o", "x.wav", "a.wav", "--frobnicate"}, false, "unknown option --frobnicate"},
      {{"-o", "x.wav", "a.wav", "--gain"}, false, "--gain needs a value"},
  };
  // A failing case is named by its last argument. The error text is compared for refused lines
  // alone, so the empty text of the accepted one is never checked.
  for (const auto& k : cases) {
    RenderPlan plan;
    std::string error;
    EXPECT_EQ(ParseRenderArgs(k.args, &plan, &error), k.ok) << k.args.back();
    if (!k.ok) {
      EXPECT_EQ(error, k.error);
    }
  }
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(ParseRenderArgs({"-o", "x.wav", "a.wav", "--trim", "10:20", "--fade", "5", "--curve", "eqpower", "E:3"},
                              &plan, &error));
  ASSERT_EQ(plan.tracks.size(), 2u);
  // `--trim 10:20` fills both halves of the pair, while `--fade 5` has no second number and leaves
  // it 0. The options stand after `a.wav`, so they land in `tracks[0]`; `E:3` stays one unsplit
  // string in `tracks[1]`.
  EXPECT_EQ(plan.tracks[0].trim, (std::pair<ULONG, ULONG>{10, 20}));
  EXPECT_EQ(plan.tracks[0].fade, (std::pair<ULONG, ULONG>{5, 0}));
  EXPECT_EQ(plan.tracks[0].curve, 1u);
  EXPECT_EQ(plan.tracks[1].source, "E:3");
}

// Runs parsed plans through `RenderTracks` with hooks that make the file tracks under a fake
// layout. The tests write their inputs with `File` and read the result back with `ReadWav`.
class AudioRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(MakeObject<CFakeAudioLayout>(layout.Put()), 0u);
    // Each failing step returns its own code, which is how a missing file reaches `RenderTracks`.
    // The lambda captures the fixture, so `hooks` must not outlive it.
    hooks.makeFileTrack = [this](const std::u16string& path, IAudioTrack** out) {
      InterfacePtr<CAudioTrack> track;
      if (HRESULT hr = MakeObject<CAudioTrack>(track.Put()); hr != BO_OK) return hr;
      track->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
      InterfacePtr<IAudioSource> source;
      if (HRESULT hr = track->AddSourceFromFile(path.c_str(), source.Put()); hr != BO_OK) return hr;
      if (HRESULT hr = track->Insert(0xFFFFFFFF, source.Get()); hr != BO_OK) return hr;
      // This has to come before `Detach`, which empties `track` as it hands the pointer to the
      // caller.
      layout->tracks.push_back(InterfacePtr<IBoUnknown>(static_cast<IAudioTrackInternal*>(track.Get())));
      *out = static_cast<IAudioTrackInternal*>(track.Detach());
      return BO_OK;
    };
    // No CD track can be made here, so the rendering tests name files as their sources.
    hooks.makeCdTrack = [](char16_t, ULONG, IAudioTrack**) { return BO_E_NOTFOUND; };
    hooks.wire = [](const std::vector<IAudioTrack*>& tracks) { return tmtest::WireOverlaps(tracks); };
  }
  // Callers pass 588 frames for each block: `588 * 100` is a file of 100 blocks. The check is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  std::string File(const std::string& name, uint64_t frames) {
    std::string host = folder + "/" + name;
    EXPECT_TRUE(fixtures::WriteAudioFile(host, AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames)));
    return host;
  }
  // The buffer holds two samples a frame, so the file must be stereo. When it does not open,
  // `*frames` is left alone, which is why callers set it to 0 first.
  static std::vector<int16_t> ReadWav(const std::string& path, sf_count_t* frames) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    *frames = info.frames;
    return samples;
  }

  audiotest::DefaultLanguageScope language{9};
  std::string folder;
  InterfacePtr<CFakeAudioLayout> layout;
  RenderHooks hooks;
};

TEST_F(AudioRenderTest, TracksBackToBackWithTheirEffects) {
  RenderPlan plan;
  std::string error;
  const std::string out = folder + "/out.wav";
  // In blocks, `a.wav` gives 100 - 10 - 20 = 70, the gap 5 and `b.wav` 50: 125 in all, or 73,500
  // frames. `--blocks 7` must not change that total, though 125 is no multiple of 7.
  ASSERT_TRUE(ParseRenderArgs({"-o", out, File("a.wav", 588 * 100), "--trim", "10:20", "--gap", "5:0",
                               File("b.wav", 588 * 50), "--gain", "0.5", "--blocks", "7"},
                              &plan, &error))
      << error;
  RenderFailure failure;
  ASSERT_EQ(RenderTracks(plan, hooks, &failure), 0u) << failure.what;
  sf_count_t frames = 0;
  auto samples = ReadWav(out, &frames);
  EXPECT_EQ(frames, (100 - 30 + 5 + 50) * 588);
  std::vector<int16_t> b = fixtures::TestSignal(AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 588 * 50));
  // `b.wav` starts after 70 + 5 blocks; 75 * 588 frames * 2 channels is sample 88,200.
  const size_t offset = static_cast<size_t>(75) * 588 * 2;
  ASSERT_EQ(samples.size(), offset + b.size());
  // The odd step alternates between the left and right channel. The cast cuts toward zero, so a
  // sample of 3 at gain 0.5 is expected as 1, not 2.
  for (size_t i = 0; i < b.size(); i += 997) EXPECT_EQ(samples[offset + i], static_cast<int16_t>(b[i] * 0.5)) << i;
}

TEST_F(AudioRenderTest, OverlapThatDoesNotFitIsRefusedAndNothingIsWritten) {
  RenderPlan plan;
  std::string error;
  const std::string out = folder + "/out.wav";
  ASSERT_TRUE(ParseRenderArgs({"-o", out, File("a.wav", 588 * 100), "--overlap", "80:10", File("b.wav", 588 * 50)},
                              &plan, &error));
  RenderFailure failure;
  // The parser accepts 80:10 because it does not know the lengths. By the formula in the next test
  // the second track would get 50 - 80 + 10 = -20 blocks, so the renderer must refuse.
  EXPECT_EQ(RenderTracks(plan, hooks, &failure), BO_E_INVALIDARG);
  EXPECT_NE(failure.what.find("--overlap does not fit"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(AudioRenderTest, OneTrackOfAnOverlappingPair) {
  RenderPlan plan;
  std::string error;
  const std::string out = folder + "/second.wav";
  // The first track is still needed although only the second is written, since the overlap is an
  // option of the first. The expected length is 20 blocks, or 11,760 frames.
  ASSERT_TRUE(ParseRenderArgs({"-o", out, "--track", "2", File("a.wav", 588 * 100), "--overlap", "40:10",
                               File("b.wav", 588 * 50)},
                              &plan, &error));
  RenderFailure failure;
  ASSERT_EQ(RenderTracks(plan, hooks, &failure), 0u) << failure.what;
  sf_count_t frames = 0;
  ReadWav(out, &frames);
  EXPECT_EQ(frames, (50 - 40 + 10) * 588) << "T - S = L2 - A + B";
}

TEST_F(AudioRenderTest, AMissingSourceNamesIt) {
  RenderPlan plan;
  std::string error;
  // Parsing does not look at the disk: the missing path is accepted here and fails when the track
  // is made.
  ASSERT_TRUE(ParseRenderArgs({"-o", folder + "/x.wav", folder + "/missing.wav"}, &plan, &error));
  RenderFailure failure;
  EXPECT_NE(RenderTracks(plan, hooks, &failure), 0u);
  EXPECT_NE(failure.what.find("missing.wav"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.wav"));
}

}  // namespace

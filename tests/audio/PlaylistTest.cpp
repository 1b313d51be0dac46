// The playlist over a fake owner with real tracks, played to the WAV back-end: what reaches the
// file, the refusals of the owner, the open-stream count, and the queries while it plays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "PlaybackTestSupport.h"
#include "audio/AudioTrack.h"
#include "audio/Playlist.h"
#include "audio/TrackListOwner.h"
#include "platform/WaveOut.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "support/AudioTestDoubles.h"
#include "support/ScratchFolder.h"

namespace {

using audiotest::CMemorySource;

// A track list owner with switches for the preview check (prepared or levelled) and for the
// count (an edit that began between the client's check and the reader's open), and the
// counts of open preview streams.
class CFakePlaylistOwner : public CTrackListOwnerBase<CFakePlaylistOwner> {
  using Base = CTrackListOwnerBase<CFakePlaylistOwner>;

 public:
  static constexpr const char16_t* kClassName = u"CFakePlaylistOwner";
  std::atomic<HRESULT> checkAnswer = BO_OK;
  std::atomic<HRESULT> beginAnswer = BO_OK;
  std::atomic<int> open = 0, begins = 0, ends = 0, maxOpen = 0;

  HRESULT CheckPreview() override { return checkAnswer; }
  HRESULT BeginPreview() override {
    if (checkAnswer != BO_OK) return checkAnswer;
    if (beginAnswer != BO_OK) return beginAnswer;
    ++begins;
    const int now = ++open;
    for (int seen = maxOpen; now > seen && !maxOpen.compare_exchange_weak(seen, now);) {
    }
    return Base::BeginPreview();
  }
  HRESULT EndPreview() override {
    ++ends;
    --open;
    return Base::EndPreview();
  }
};

// The bytes of block b of track t: every track and block has its own samples.
void FillBlock(BYTE* p, ULONG track, ULONG block) {
  for (ULONG f = 0; f < kFramesPerBlock; ++f) {
    WriteSample16(static_cast<int16_t>(track * 7919 + block * 13 + f), p + f * 4);
    WriteSample16(static_cast<int16_t>(-static_cast<int>(track * 31 + block + f)), p + f * 4 + 2);
  }
}

std::string Blocks(ULONG track, ULONG first, ULONG end) {
  std::string bytes(size_t{end - first} * kAudioBlockBytes, '\0');
  for (ULONG b = first; b < end; ++b)
    FillBlock(reinterpret_cast<BYTE*>(bytes.data()) + size_t{b - first} * kAudioBlockBytes, track, b);
  return bytes;
}

using playbacktest::WaitFor;
using playbacktest::WavPcm;

struct TrackSpec {
  ULONG length;
  ULONG maxPerRead = 0;  // short reads in the middle of the stream
  HRESULT readFailure = BO_OK;
};

class PlaylistTest : public testing::Test {
 protected:
  tmtest::ScratchFolder m_folder{"playlist"};
  std::string m_wav = m_folder / "out.wav";
  tmtest::ScopedEnv m_env{plat::kWaveOutEnvironment, "wav:" + m_wav};
  InterfacePtr<CFakePlaylistOwner> m_owner;
  std::vector<InterfacePtr<CMemorySource>> m_sources;

  void SetUp() override { ASSERT_EQ(MakeObject<CFakePlaylistOwner>(m_owner.Put()), BO_OK); }

  void AddTracks(const std::vector<TrackSpec>& specs) {
    for (const TrackSpec& spec : specs) {
      InterfacePtr<CAudioTrack> track;
      ASSERT_EQ(MakeObject<CAudioTrack>(track.Put()), BO_OK);
      track->SetLayout(static_cast<IAudioLayoutInternal*>(m_owner.Get()));
      InterfacePtr<CMemorySource> source;
      source.Assign(new CMemorySource(spec.length));
      const ULONG index = static_cast<ULONG>(m_owner->tracks.size());
      source->fill = [index](BYTE* p, ULONG block) { FillBlock(p, index, block); };
      source->maxPerRead = spec.maxPerRead;
      source->readFailure = spec.readFailure;
      ASSERT_EQ(InterfacePtr<IAudioStreamList>(track)->Insert(0, static_cast<IAudioSource*>(source.Get())), BO_OK);
      m_owner->tracks.push_back(InterfacePtr<IAudioTrack>(track));
      m_sources.push_back(source);
    }
  }

  InterfacePtr<IPlaylist> MakePlaylist() {
    InterfacePtr<IPlaylist> playlist;
    EXPECT_EQ(CreatePlaylist(m_owner.Get(), playlist.Put()), BO_OK);
    return playlist;
  }

  static bool Stopped(IPlaylist* playlist) { return playlist->GetLong(AttrPlaylistState) == 14; }

  // Plays to the end, lets the playlist go (the device closes and the file is put in place) and
  // answers what the device played.
  std::string PlayedAfterEnd(InterfacePtr<IPlaylist>& playlist) {
    EXPECT_TRUE(WaitFor([&] { return Stopped(playlist.Get()); }));
    playlist = nullptr;
    return WavPcm(m_wav);
  }
};

// Whatever the tracks' lengths (whole buffers, partial last buffers, shorter than a buffer),
// the output is exactly their blocks back to back, from the start block on.
TEST_F(PlaylistTest, PlaysExactlyTheTracksBlocks) {
  struct Case {
    const char* name;
    std::vector<TrackSpec> tracks;
    bool continuous;
    ULONG first, start;
    std::vector<std::pair<ULONG, ULONG>> expected;  // (track, first block) to the track's end
  };
  const std::vector<Case> cases = {
      {"three tracks continuous", {{60}, {27}, {5}}, true, 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {"continuous off plays the first", {{60}, {27}, {5}}, false, 0, 0, {{0, 0}}},
      {"from the second track", {{30}, {54}, {1}}, true, 1, 0, {{1, 0}, {2, 0}}},
      {"from a start block", {{80}, {3}}, true, 0, 33, {{0, 33}, {1, 0}}},
      {"short reads mid-stream play complete", {{100, 4}, {61, 7}}, true, 0, 0, {{0, 0}, {1, 0}}},
      {"a track of no blocks is passed over", {{10}, {0}, {12}}, true, 0, 0, {{0, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_owner->tracks.clear();
    m_sources.clear();
    AddTracks(c.tracks);
    auto playlist = MakePlaylist();
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->SetBool(AttrContinuousPlay, c.continuous), BO_OK);
    ASSERT_EQ(playlist->Play(c.first, c.start), BO_OK);
    std::string expected;
    for (auto [track, from] : c.expected) expected += Blocks(track, from, c.tracks[track].length);
    const std::string played = PlayedAfterEnd(playlist);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(m_owner->open, 0);
    EXPECT_EQ(m_owner->begins, m_owner->ends);
  }
}

// A failed read plays nothing of what it left in the buffer and stops; the stream is closed.
TEST_F(PlaylistTest, FailedReadPlaysNothingAndStops) {
  AddTracks({{50, 0, BO_E_SOURCEREAD}, {20}});
  auto playlist = MakePlaylist();
  ASSERT_EQ(playlist->Play(0, 0), BO_OK);
  EXPECT_EQ(PlayedAfterEnd(playlist), "");
  EXPECT_EQ(m_owner->open, 0);
  EXPECT_EQ(m_sources[0]->closes, m_sources[0]->opens);
}

TEST_F(PlaylistTest, PositionAfterTheLastBufferIsTheTracksEnd) {
  AddTracks({{40}});
  auto playlist = MakePlaylist();
  ASSERT_EQ(playlist->Play(0, 0), BO_OK);
  ASSERT_TRUE(WaitFor([&] { return Stopped(playlist.Get()); }));
  ULONG position = 0;
  ASSERT_EQ(playlist->GetPosition(&position), BO_OK);
  EXPECT_EQ(position, 40u);
  EXPECT_EQ(playlist->GetPosition(nullptr), BO_E_INVALIDARG);
}

TEST_F(PlaylistTest, CreationRefusals) {
  InterfacePtr<IPlaylist> playlist;
  EXPECT_EQ(CreatePlaylist(m_owner.Get(), playlist.Put()), BO_E_INVALIDARG);  // no tracks
  EXPECT_FALSE(playlist);
  EXPECT_EQ(CreatePlaylist(nullptr, playlist.Put()), BO_E_INVALIDARG);
  AddTracks({{5}});
  EXPECT_EQ(CreatePlaylist(m_owner.Get(), nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(CreatePlaylist(m_owner.Get(), playlist.Put()), BO_OK);
}

TEST_F(PlaylistTest, QueriesBeforePlay) {
  AddTracks({{30}, {45}});
  auto playlist = MakePlaylist();
  EXPECT_EQ(playlist->GetLong(AttrPlaylistState), 14u);
  EXPECT_TRUE(playlist->GetBool(AttrContinuousPlay));
  EXPECT_EQ(playlist->GetLong(AttrCurrentTrackIndex), 0u);
  ULONG value = 99;
  EXPECT_EQ(playlist->GetTrackLength(&value), BO_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(playlist->GetTrackCount(&value), BO_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(playlist->GetPlaylistLength(&value), BO_OK);
  EXPECT_EQ(value, 75u);
  EXPECT_EQ(playlist->SetVolume(1, 2), BO_OK);
  uint16_t left = 7, right = 8;
  EXPECT_EQ(playlist->GetVolume(&left, &right), BO_OK);
  EXPECT_EQ(left, 7);
  EXPECT_EQ(right, 8);
  // Other attributes are the playlist's own store.
  EXPECT_EQ(playlist->SetLong(AttrCurrentTrackIndex, 5), BO_OK);
  EXPECT_EQ(playlist->GetLong(AttrCurrentTrackIndex), 0u);
}

TEST_F(PlaylistTest, PlayBeyondTheLastTrackPlaysNothing) {
  AddTracks({{30}});
  auto playlist = MakePlaylist();
  EXPECT_EQ(playlist->Play(3, 0), BO_OK);
  EXPECT_EQ(PlayedAfterEnd(playlist), "");
  EXPECT_EQ(m_owner->begins, m_owner->ends);
  EXPECT_EQ(m_owner->open, 0);
}

// Paused, the reader fills the ring and holds the stream, so the track stays open.
TEST_F(PlaylistTest, NextAndPreviousAtTheEndsAnswerCallAgain) {
  AddTracks({{2000}, {2000}, {2000}});
  auto playlist = MakePlaylist();
  struct Step {
    const char* name;
    HRESULT (IPlaylist::*call)();
    HRESULT expected;
    ULONG index;  // the track open afterwards
  };
  const Step steps[] = {
      {"previous at the first", &IPlaylist::Previous, BO_E_CALLAGAIN, 0xFFFFFFFFu},
      {"next from the first", &IPlaylist::Next, BO_OK, 1},
      {"next to the last", &IPlaylist::Next, BO_OK, 2},
      {"next at the last", &IPlaylist::Next, BO_E_CALLAGAIN, 0xFFFFFFFFu},
  };
  ULONG current = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(playlist->Play(current, 0), BO_OK);
    ASSERT_EQ(playlist->Pause(), BO_OK);
    ASSERT_TRUE(WaitFor([&] { return m_owner->open == 1 && playlist->GetLong(AttrCurrentTrackIndex) == current; }));
    EXPECT_EQ((playlist.Get()->*step.call)(), step.expected);
    if (step.index != 0xFFFFFFFFu) {
      EXPECT_TRUE(WaitFor([&] { return playlist->GetLong(AttrCurrentTrackIndex) == step.index && m_owner->open == 1; }));
      current = step.index;
    } else {
      EXPECT_TRUE(WaitFor([&] { return m_owner->open == 0; }));  // stopped
    }
  }
  playlist = nullptr;
  EXPECT_EQ(m_owner->begins, m_owner->ends);
}

// After a move the output continues at the block; at most one buffer of the old position,
// read while the move was on its way, comes first.
TEST_F(PlaylistTest, MoveContinuesAtTheBlock) {
  constexpr ULONG kLength = 1500, kTarget = 900;
  AddTracks({{kLength}});
  auto playlist = MakePlaylist();
  ASSERT_EQ(playlist->SetBool(AttrContinuousPlay, false), BO_OK);
  ASSERT_EQ(playlist->Play(0, 0), BO_OK);
  ASSERT_EQ(playlist->Pause(), BO_OK);  // handled before the writer's first write
  ASSERT_TRUE(WaitFor([&] { return m_owner->open == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(playlist->Move(kTarget), BO_OK);
  const std::string played = PlayedAfterEnd(playlist);
  const std::string tail = Blocks(0, kTarget, kLength);
  ASSERT_GE(played.size(), tail.size());
  EXPECT_TRUE(played.compare(played.size() - tail.size(), tail.size(), tail) == 0);
  const size_t old = played.size() - tail.size();
  EXPECT_LE(old, size_t{27} * kAudioBlockBytes);
  if (old != 0) {
    // An old buffer is a run of the track's blocks before the target.
    const ULONG first = ReadSample16(reinterpret_cast<const BYTE*>(played.data())) / 13;
    EXPECT_TRUE(played.compare(0, old, Blocks(0, first, first + static_cast<ULONG>(old / kAudioBlockBytes))) == 0);
  }
}

// Next and Previous switch tracks: the new track plays from its start, with at most one buffer
// of the old track before it.
TEST_F(PlaylistTest, NextAndPreviousPlayTheNewTrackWhole) {
  struct Case {
    const char* name;
    ULONG from;
    HRESULT (IPlaylist::*call)();
    ULONG to;
  };
  const Case cases[] = {{"next", 0, &IPlaylist::Next, 1}, {"previous", 1, &IPlaylist::Previous, 0}};
  AddTracks({{900}, {700}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto playlist = MakePlaylist();
    ASSERT_EQ(playlist->SetBool(AttrContinuousPlay, false), BO_OK);
    ASSERT_EQ(playlist->Play(c.from, 0), BO_OK);
    ASSERT_EQ(playlist->Pause(), BO_OK);
    ASSERT_TRUE(WaitFor([&] { return m_owner->open == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ((playlist.Get()->*c.call)(), BO_OK);
    const std::string played = PlayedAfterEnd(playlist);
    const std::string whole = Blocks(c.to, 0, c.to == 0 ? 900 : 700);
    ASSERT_GE(played.size(), whole.size());
    EXPECT_TRUE(played.compare(played.size() - whole.size(), whole.size(), whole) == 0);
    EXPECT_LE(played.size() - whole.size(), size_t{27} * kAudioBlockBytes);
  }
}

// The owner refuses preview while its project is prepared or levelled: Play answers it on the
// client's thread, and when the refusal comes after Play (an edit or a prepare that began since),
// the reader's open answers it and nothing plays.
TEST_F(PlaylistTest, OwnerRefusals) {
  AddTracks({{30}});
  auto playlist = MakePlaylist();
  m_owner->checkAnswer = BO_E_NOTMODIFIABLE;
  EXPECT_EQ(playlist->Play(0, 0), BO_E_NOTMODIFIABLE);
  EXPECT_TRUE(Stopped(playlist.Get()));
  m_owner->checkAnswer = BO_OK;
  m_owner->beginAnswer = BO_E_NOTMODIFIABLE;
  EXPECT_EQ(playlist->Play(0, 0), BO_OK);
  EXPECT_EQ(PlayedAfterEnd(playlist), "");
  EXPECT_EQ(m_owner->begins, 0);
  EXPECT_EQ(m_owner->open, 0);
}

// A device that does not open leaves the playlist stopped, not playing for ever.
TEST_F(PlaylistTest, DeviceThatDoesNotOpenReadsStopped) {
  AddTracks({{30}});
  tmtest::ScopedEnv badDevice{plat::kWaveOutEnvironment, "wav:" + m_folder / "missing/out.wav"};
  auto playlist = MakePlaylist();
  ASSERT_EQ(playlist->Play(0, 0), BO_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(WaitFor([&] { return Stopped(playlist.Get()); }, 5000));
  playlist = nullptr;
  EXPECT_EQ(m_owner->open, 0);
}

// Each playlist counts only its own streams: one playlist's stop leaves the project locked
// while the other plays.
TEST_F(PlaylistTest, TwoPlaylistsCountTheirOwnStreams) {
  AddTracks({{3000}});
  auto first = MakePlaylist();
  auto second = MakePlaylist();
  for (auto* playlist : {first.Get(), second.Get()}) {
    ASSERT_EQ(playlist->Play(0, 0), BO_OK);
    ASSERT_EQ(playlist->Pause(), BO_OK);
  }
  ASSERT_TRUE(WaitFor([&] { return m_owner->open == 2; }));
  EXPECT_FALSE(m_owner->IsModifiable());
  ASSERT_EQ(first->Stop(), BO_OK);
  ASSERT_TRUE(WaitFor([&] { return m_owner->open == 1; }));
  EXPECT_FALSE(m_owner->IsModifiable());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m_owner->open, 1);
  second = nullptr;
  EXPECT_EQ(m_owner->open, 0);
  EXPECT_TRUE(m_owner->IsModifiable());
  first = nullptr;
  EXPECT_EQ(m_owner->begins, m_owner->ends);
}

// A client thread asks position, length, volume and state while another plays, skips, moves and
// stops; nothing it reaches may be freed beneath it (run under the sanitizers).
TEST_F(PlaylistTest, QueriesWhilePlaybackChanges) {
  AddTracks({{200, 5}, {90}, {300}});
  auto playlist = MakePlaylist();
  std::atomic<bool> done = false;
  std::thread client([&] {
    while (!done) {
      ULONG value = 0;
      uint16_t left = 0, right = 0;
      playlist->GetPosition(&value);
      playlist->GetTrackLength(&value);
      playlist->GetVolume(&left, &right);
      playlist->SetVolume(0xFFFF, 0xFFFF);
      playlist->GetLong(AttrPlaylistState);
      playlist->GetLong(AttrCurrentTrackIndex);
    }
  });
  for (int round = 0; round < 20; ++round) {
    playlist->Play(round % 3, round % 2 == 0 ? 0 : 17);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    playlist->Next();
    playlist->Move(40);
    playlist->Previous();
    if (round % 4 == 0) playlist->SetBool(AttrContinuousPlay, round % 8 == 0);
    playlist->Stop();
  }
  done = true;
  client.join();
  playlist = nullptr;
  EXPECT_EQ(m_owner->open, 0);
  EXPECT_EQ(m_owner->begins, m_owner->ends);
  EXPECT_LE(m_owner->maxOpen, 1);
}

}  // namespace

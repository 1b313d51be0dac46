#pragma once
// The source stream of a track of an audio CD, read through the recording engine's device of
// the drive. The disc is identified by its signature (another disc is refused) and every read
// is tried up to three times.
//
// The stream names its track by its index on the disc ("Track Position Index On Disc", from
// 0). Only a ".cda" path names a track by its number; Initialize turns that number into the
// index, and nothing else sees numbers.
//
// Threads: no lock of its own; the consumer's thread opens, reads and closes it.
#include "audio/AudioStream.h"
#include "engine/EngineDevices.h"

constexpr ULONG kCdaReadAttempts = 3;
constexpr DWORD kCdaRetryPauseMs = 10;

// Where the stream gets the engine's device of a drive letter: the engine root object unless a
// test sets another source.
using CdaDeviceSource = HRESULT (*)(WCHAR drive, IDevice** device);
void SetCdaDeviceSource(CdaDeviceSource source);
HRESULT GetCdaDevice(WCHAR drive, IDevice** device);

class CCdaAudioStream : public CAudioStream<CCdaAudioStream> {
 public:
  static constexpr const char16_t* kClassName = u"CCdaAudioStream";
  CCdaAudioStream();
  ~CCdaAudioStream() override;

  // A ".cda" path: the track with the file's number on the disc in the path's drive.
  HRESULT Initialize(const char16_t* path) override;
  // The track at index on the disc in drive.
  virtual HRESULT InitializeFromDevice(WCHAR drive, ULONG index);
  // The track with that number on the disc in drive (E_FAIL when the disc has none).
  virtual HRESULT SetCdTrack(WCHAR drive, ULONG number);

  ULONG GetLong(ULONG id) override;
  HRESULT SetLong(ULONG id, ULONG value) override;

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  // 12 with 0 blocks before Open.
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;

  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  HRESULT BindTrackNumber(WCHAR drive, ULONG number);
  HRESULT Bind(WCHAR drive, ULONG index, IDisc* disc, ITrack* track);

  InterfacePtr<IDevice> m_device;
  bool m_open = false;
  ULONG m_start = 0;     // the track's first block on the disc
  ULONG m_position = 0;  // from the track's start
  ULONG m_trackIndex = 0;
  WCHAR m_drive = 0;
};

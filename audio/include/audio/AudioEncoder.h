#pragma once
// CAudioEncoder: encodes one track into a file through one writer of the codec module. A start
// (EncodeTrackObject, EncodeCdTrack) hands out an active engine progress object at once and
// runs the work on a thread of its own: the engine's reader of the track pushes its blocks
// into a CDataOutputCallback, which opens the writer in the format nearest the request,
// writes the tags and the audio, and closes the file; a cancelled or failed file is never put
// in place under its name. Every way a run ends adds its failure to the progress and ends it.
//
// Threads: starts come from the client and take m_lock; the run's thread works on an
// EncodeRun of its own (its references on the encoder, the progress, the source and the tag
// blocks, released in that order with the encoder last) and reads only the encoder's request
// attributes and writer number. m_lock guards m_run and m_thread; m_active is set by a start
// and cleared by the run's thread once the progress has ended.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioEncoderInterfaces.h"
#include "platform/Thread.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"

class CAudioEncoder;

// The request an encoder carries in its attributes.
struct EncodeRequest {
  ULONG channels = 0;
  ULONG sampleRate = 0;
  ULONG bitRate = 0;  // bits per second
  ULONG sampleSize = 0;
  bool variable = false;
};
EncodeRequest ReadEncodeRequest(IAttributeContainer* encoder);

// The format of a writer nearest the request: an exact bit rate wins; with a variable bit rate
// the first format below the request is taken when no format above it came just before, or
// when the request does not exceed the last format above it. nullopt when none fits.
struct EncoderFormatRecord {
  ULONG channels;
  ULONG sampleRate;
  ULONG averageBytesPerSecond;
  ULONG sampleSize;
};
std::optional<ULONG> ChooseEncoderFormat(const std::vector<EncoderFormatRecord>& formats, const EncodeRequest& request);

// What one run works on; the run's thread holds it, the encoder keeps the latest.
struct EncodeRun {
  InterfacePtr<CAudioEncoder> encoder;  // the run's reference, released last
  InterfacePtr<IProgress> progress;
  InterfacePtr<ITrack> source;
  InterfacePtrVector<IAttributeContainer> tagBlocks;
  std::u16string outputPath;
  ULONG trackIndex = 0;
};

class CAudioEncoder : public CAttributeForwarder<CAudioEncoder, IAudioEncoder> {
 public:
  static constexpr const char16_t* kClassName = u"CAudioEncoder";

  explicit CAudioEncoder(ULONG writerNumber) : m_writerNumber(writerNumber) {}
  // Joins the last run's thread unless the last release comes from that thread itself.
  ~CAudioEncoder() override;

  HRESULT EncodeTrackObject(ITrack* track, const char16_t* outputPath, IAttributeContainer** tagBlocks,
                            ULONG tagCount, IProgress** progress) override;
  HRESULT EncodeCdTrack(WCHAR driveLetter, ULONG trackIndex, const char16_t* outputPath,
                        IAttributeContainer** tagBlocks, ULONG tagCount, IProgress** progress,
                        IEncodeRunHandle** thread) override;
  HRESULT Reserved(ULONG, ULONG, ULONG) override { return BO_OK; }

  ULONG WriterNumber() const { return m_writerNumber; }
  // Called by the run's thread once the progress has ended: a new run may start.
  void OnRunEnded() { m_active = false; }

 private:
  // Steps common to both starts: checks, the progress made, made active and handed out, the
  // tag blocks kept. On success *run is the new run (not yet started).
  HRESULT BeginRun(const char16_t* outputPath, IAttributeContainer** tagBlocks, ULONG tagCount,
                   IProgress** progress, std::shared_ptr<EncodeRun>* run);
  // Starts the run's thread; on failure the code is added to the progress, which ends.
  HRESULT StartThread(std::shared_ptr<EncodeRun> run, IEncodeRunHandle** thread);

  const ULONG m_writerNumber;
  std::mutex m_lock;
  WCHAR m_driveLetter = 0;
  std::shared_ptr<EncodeRun> m_run;
  std::shared_ptr<plat::Thread> m_thread;
  std::atomic<bool> m_active{false};
};

// The thread of a run; public for the tests, which drive a run without a thread.
DWORD RunEncode(const std::shared_ptr<EncodeRun>& run);
// Adds code to the progress's errors and ends it.
void EndEncodeProgress(IProgress* progress, HRESULT code);

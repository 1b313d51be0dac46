/*
 * Turns an audio file into 44100 Hz stereo 16-bit frames. Open fixes the rates and the length, on
 * which the later calls depend. Read then takes frames straight from ReadSourceStereo, or through
 * ReadConverted when the rate differs. The libsndfile position, the converter's history,
 * m_pending, m_sourceEnded and m_position describe one place in the stream, so Seek sets them
 * together. Without an open file, Seek and Read return BO_E_NOTREADY.
 */
#include "PcmDecoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "SndFileIo.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {

constexpr size_t kChunkFrames = 4096;

// Decides how the 16-bit ReadSourceStereo reads: the subtypes listed go straight to shorts, the
// others pass through float.
bool IsFloatSubtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
      return false;
    default:
      return true;  // floats and lossy codecs: converted with clipping
  }
}

}  // namespace

CPcmDecoder::CPcmDecoder() = default;

CPcmDecoder::~CPcmDecoder() { Close(); }

HRESULT CPcmDecoder::Open(std::u16string_view windowsPath) {
  Close();
  if (m_source.Open(windowsPath) != 0) return BO_E_WRITEFAILED;
  SF_INFO info{};
  m_file = sf_open_virtual(FileHandleIo(), SFM_READ, &info, &m_source);
  if (!m_file) {
    m_source.Close();
    return BO_E_NODECODER;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    Close();
    return BO_E_NODECODER;
  }
  m_sourceRate = static_cast<ULONG>(info.samplerate);
  m_sourceChannels = static_cast<ULONG>(info.channels);
  m_floatSource = IsFloatSubtype(info.format);
  // A rate the converter cannot bring to 44100 Hz (a ratio beyond 1:256) is refused here, not
  // at every read.
  const bool convert = m_sourceRate != kSampleRate;
  // A 100 Hz source would need a ratio of 441 and is refused; 192000 Hz needs about 0.23 and
  // passes.
  if (convert && !src_is_valid_ratio(static_cast<double>(kSampleRate) / m_sourceRate)) {
    Close();
    return BO_E_NODECODER;
  }
  // libsndfile gives SF_COUNT_MAX or no length at all when it cannot find a stream's end (a
  // cut Ogg stream): such a length is counted once by decoding, never taken as given.
  if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
    m_sourceFrames = static_cast<ULONGLONG>(info.frames);
  } else if (!CountSourceFrames()) {
    Close();
    return BO_E_NODECODER;
  }
  if (!convert) {
    m_length = m_sourceFrames;
  } else {
    // Seek multiplies an output frame by the source rate: this bounds that product too.
    ULONGLONG scaled = 0;
    // The added m_sourceRate also covers the smaller rounding term, m_sourceRate / 2, in the
    // length below.
    if (__builtin_mul_overflow(m_sourceFrames, ULONGLONG{kSampleRate}, &scaled) ||
        __builtin_add_overflow(scaled, ULONGLONG{m_sourceRate}, &scaled)) {
      Close();
      return BO_E_NODECODER;
    }
    // Rounds to the nearest frame: 1000 frames at 48000 Hz are 918.75 output frames and give 919.
    m_length = (m_sourceFrames * kSampleRate + m_sourceRate / 2) / m_sourceRate;
    int error = 0;
    // Two channels whatever the file has, because ReadSourceStereo delivers stereo before the
    // conversion.
    m_converter = src_new(SRC_SINC_FASTEST, 2, &error);
    if (!m_converter) {
      Close();
      return BO_E_OUTOFMEMORY;
    }
  }
  for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
    // Empty strings are left out, so a tag found in m_tags has text.
    if (const char* text = sf_get_string(m_file, id); text && *text) m_tags[id] = text;
  }
  m_position = 0;
  return BO_OK;
}

// Returns false only when the stream cannot go back to its start. A stream without frames counts
// as length 0 and still opens.
bool CPcmDecoder::CountSourceFrames() {
  m_interleaved.resize(kChunkFrames * m_sourceChannels);
  ULONGLONG frames = 0;
  for (;;) {
    sf_count_t got = sf_readf_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(kChunkFrames));
    if (got <= 0) break;
    frames += static_cast<ULONGLONG>(got);
  }
  m_sourceFrames = frames;
  return sf_seek(m_file, 0, SEEK_SET) == 0;
}

void CPcmDecoder::Close() {
  if (m_converter) src_delete(m_converter);
  m_converter = nullptr;
  // The file is closed before m_source, since libsndfile works through that handle until sf_close
  // returns.
  if (m_file) sf_close(m_file);
  m_file = nullptr;
  m_source.Close();
  m_length = m_position = m_sourceFrames = 0;
  m_sourceEnded = false;
  m_pending.clear();
  m_tags.clear();
}

HRESULT CPcmDecoder::Seek(ULONGLONG frame) {
  if (!m_file) return BO_E_NOTREADY;
  frame = std::min(frame, m_length);
  // Output frame 44100 of a 48000 Hz source maps to source frame 48000; fractions are dropped.
  ULONGLONG source = m_converter ? frame * m_sourceRate / kSampleRate : frame;
  // A length that was rounded up can map past the source's end. Three frames at 192000 Hz give
  // length 1, and output frame 1 maps to source frame 4, which is cut to 3.
  source = std::min(source, m_sourceFrames);
  if (sf_seek(m_file, static_cast<sf_count_t>(source), SEEK_SET) < 0) return E_FAIL;
  // The converter keeps earlier samples in its filter. Without the reset they would sound into the
  // new position, as would frames left in m_pending.
  if (m_converter) src_reset(m_converter);
  m_pending.clear();
  m_sourceEnded = false;
  m_position = frame;
  return BO_OK;
}

size_t CPcmDecoder::ReadSourceStereo(float* out, size_t frames) {
  m_interleaved.resize(frames * m_sourceChannels);
  sf_count_t got = sf_readf_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) return 0;
  const float* in = m_interleaved.data();
  for (sf_count_t i = 0; i < got; ++i, in += m_sourceChannels) {
    out[2 * i] = in[0];
    // Mono goes to both sides; of more than two channels only the first two are kept.
    out[2 * i + 1] = m_sourceChannels == 1 ? in[0] : in[1];
  }
  return static_cast<size_t>(got);
}

size_t CPcmDecoder::ReadSourceStereo(int16_t* out, size_t frames) {
  if (m_floatSource) {
    m_converted.resize(frames * 2);
    size_t got = ReadSourceStereo(m_converted.data(), frames);
    // Samples beyond full scale are clipped to the 16-bit range here.
    src_float_to_short_array(m_converted.data(), out, static_cast<int>(got * 2));
    return got;
  }
  // Stereo needs no rearranging, so it is read directly into the caller's buffer.
  if (m_sourceChannels == 2) {
    sf_count_t got = sf_readf_short(m_file, out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  m_shorts.resize(frames * m_sourceChannels);
  sf_count_t got = sf_readf_short(m_file, m_shorts.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) return 0;
  const int16_t* in = m_shorts.data();
  for (sf_count_t i = 0; i < got; ++i, in += m_sourceChannels) {
    out[2 * i] = in[0];
    out[2 * i + 1] = m_sourceChannels == 1 ? in[0] : in[1];
  }
  return static_cast<size_t>(got);
}

HRESULT CPcmDecoder::ReadConverted(int16_t* out, ULONG frames, ULONG* delivered) {
  const double ratio = static_cast<double>(kSampleRate) / m_sourceRate;
  ULONG done = 0;
  m_converted.resize(static_cast<size_t>(frames) * 2);
  while (done < frames) {
    // New source frames are fetched only once the earlier ones are used up, since those left over
    // from the last call come first.
    if (m_pending.empty() && !m_sourceEnded) {
      m_pending.resize(kChunkFrames * 2);
      size_t got = ReadSourceStereo(m_pending.data(), kChunkFrames);
      m_pending.resize(got * 2);
      if (got == 0) m_sourceEnded = true;
    }
    SRC_DATA data{};
    data.data_in = m_pending.data();
    data.input_frames = static_cast<long>(m_pending.size() / 2);
    data.data_out = m_converted.data();
    data.output_frames = static_cast<long>(frames - done);
    data.src_ratio = ratio;
    // At the source's end this flag makes the converter give out the frames it still holds.
    data.end_of_input = m_sourceEnded ? 1 : 0;
    if (src_process(m_converter, &data) != 0) return E_FAIL;
    // The converter may take only part of its input; the rest stays for the next turn or the next
    // Read.
    m_pending.erase(m_pending.begin(), m_pending.begin() + data.input_frames_used * 2);
    src_float_to_short_array(m_converted.data(), out + 2 * static_cast<size_t>(done),
                             static_cast<int>(data.output_frames_gen * 2));
    done += static_cast<ULONG>(data.output_frames_gen);
    // The end of the source alone is not enough: the converter must also have nothing left to
    // give.
    if (m_sourceEnded && data.output_frames_gen == 0 && m_pending.empty()) break;
  }
  *delivered = done;
  return BO_OK;
}

HRESULT CPcmDecoder::Read(int16_t* out, ULONG frames, ULONG* delivered) {
  *delivered = 0;
  if (!m_file) return BO_E_NOTREADY;
  // The subtraction cannot wrap, because Seek clamps m_position to m_length and Read advances it
  // by no more than what remains. At the end this gives 0 frames and BO_OK.
  ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(frames, m_length - m_position));
  ULONG got = 0;
  if (m_converter) {
    if (HRESULT hr = ReadConverted(out, want, &got); hr != BO_OK) return hr;
  } else {
    size_t n = 0;
    while (n < want) {
      size_t part = ReadSourceStereo(out + 2 * n, want - n);
      if (part == 0) break;
      n += part;
    }
    got = static_cast<ULONG>(n);
  }
  // A source that ends before its stated length is padded, so the length always holds.
  if (got < want) std::memset(out + 2 * static_cast<size_t>(got), 0, (want - got) * 2 * sizeof(int16_t));
  // Padding counts as delivered, so the position moves by want and not by got.
  m_position += want;
  *delivered = want;
  return BO_OK;
}

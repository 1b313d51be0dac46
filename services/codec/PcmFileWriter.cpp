/*
 * Encodes 44100 Hz stereo 16-bit frames into a file, through libsndfile or LAME, and supplies the
 * formats, names and extensions for each kind. MakePcmFileWriter picks the class; the caller then
 * uses Open, Write as often as needed, and Finish. Finish drains what the rate converter or
 * encoder still holds, so a writer destroyed without it loses the last samples. The file handle
 * belongs to the caller and must stay open until Finish is done or the writer is gone.
 */
#include "PcmFileWriter.h"

#include "SndFileIo.h"

#include <lame/lame.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>

#include "runtime/PrivateAttributeIds.h"
#include "codec/CodecModule.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {

// Lists every combination, with the rate changing slowest and stereo before mono. The bit rate
// stays 0, by which WriterFormatName tells these from compressed formats.
std::vector<WriterFormat> PcmFormats(std::initializer_list<ULONG> rates, std::initializer_list<ULONG> bits, bool lossless) {
  std::vector<WriterFormat> formats;
  for (ULONG rate : rates) {
    for (ULONG b : bits) {
      for (ULONG channels : {2u, 1u}) formats.push_back({channels, rate, b, 0, false, lossless});
    }
  }
  return formats;
}

std::vector<WriterFormat> CompressedFormats(std::initializer_list<ULONG> rates, std::initializer_list<ULONG> kbps,
                                            bool variable) {
  // Same order as the PCM lists, with the bit rate in place of the sample size, which is 16
  // throughout.
  std::vector<WriterFormat> formats;
  for (ULONG rate : rates) {
    for (ULONG k : kbps) {
      for (ULONG channels : {2u, 1u}) formats.push_back({channels, rate, 16, k, variable, false});
    }
  }
  return formats;
}

// Mixes stereo down to mono by averaging, or copies stereo.
void MapChannels(const int16_t* in, ULONG frames, ULONG channels, std::vector<int16_t>* out) {
  out->resize(static_cast<size_t>(frames) * channels);
  if (channels == 2) {
    std::copy(in, in + 2 * static_cast<size_t>(frames), out->begin());
    return;
  }
  // The sum is formed as int, so two samples of 32767 do not overflow. The division rounds toward
  // zero: -1 and -2 give -1.
  for (ULONG i = 0; i < frames; ++i) (*out)[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
}

// WAV, FLAC and Ogg Vorbis through libsndfile.
class CSndFileWriter : public CPcmFileWriter {
 public:
  explicit CSndFileWriter(WriterKind kind) : m_kind(kind) {}
  ~CSndFileWriter() override { Close(); }

  HRESULT Open(plat::FileHandle* file, const WriterFormat& format, const WriterTags& tags) override {
    // Drops whatever an earlier Open left, so one writer can be opened again.
    Close();
    if (!file || !file->IsOpen()) return BO_E_WRITEFAILED;
    SF_INFO info{};
    info.channels = static_cast<int>(format.channels);
    info.samplerate = static_cast<int>(format.rate);
    info.format = FileFormat(format);
    if (!sf_format_check(&info)) return BO_E_INVALIDARG;
    // The caller's handle is passed as user data, and all output of libsndfile goes through it.
    m_file = sf_open_virtual(FileHandleIo(), SFM_WRITE, &info, file);
    if (!m_file) return BO_E_WRITEFAILED;
    m_format = format;
    if (m_kind == WriterKind::Vorbis) {
      // Vorbis has a quality scale, not a bit rate: the nominal rates map onto it linearly.
      double quality = 1.0 - (static_cast<double>(format.kbps) - 64.0) / (320.0 - 64.0);
      // 64 kbit/s gives 1.0, the strongest compression, 192 gives 0.5 and 320 gives 0.0. The clamp
      // holds rates outside 64 to 320 at the ends of the scale.
      quality = std::clamp(quality, 0.0, 1.0);
      sf_command(m_file, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof(quality));
    }
    // Tags and compression level are set before any audio, because FLAC and Vorbis carry their
    // tags in headers ahead of the audio.
    SetTags(tags);
    if (format.rate != kSampleRate) {
      int error = 0;
      // The converter runs in stereo even for a mono file; WriteFloat mixes down after it.
      m_converter = src_new(SRC_SINC_FASTEST, 2, &error);
      if (!m_converter) {
        Close();
        return BO_E_OUTOFMEMORY;
      }
    }
    return BO_OK;
  }

  HRESULT Write(const int16_t* frames, ULONG count) override {
    if (!m_file) return BO_E_NOTREADY;
    if (!m_converter) {
      MapChannels(frames, count, m_format.channels, &m_shorts);
      // Fewer frames written than asked counts as a failure.
      return sf_writef_short(m_file, m_shorts.data(), count) == count ? BO_OK : BO_E_WRITEFAILED;
    }
    m_in.resize(static_cast<size_t>(count) * 2);
    src_short_to_float_array(frames, m_in.data(), static_cast<int>(count * 2));
    return Convert(m_in.data(), count, false);
  }

  HRESULT Finish() override {
    if (!m_file) return BO_E_NOTREADY;
    // An empty last block makes the converter give out the frames it still holds. This must happen
    // while m_file is open.
    HRESULT hr = m_converter ? Convert(nullptr, 0, true) : BO_OK;
    // Closing completes the file, so its failure is reported too, unless an earlier error is
    // already held.
    if (sf_close(m_file) != 0 && hr == BO_OK) hr = BO_E_WRITEFAILED;
    // Cleared so that Close does not close the same file twice.
    m_file = nullptr;
    Close();
    return hr;
  }

 private:
  int FileFormat(const WriterFormat& format) const {
    // WAV stores 8-bit samples unsigned, the other case signed. Vorbis ignores this value.
    int sub = format.bits == 8 ? (m_kind == WriterKind::Wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8)
              : format.bits == 24 ? SF_FORMAT_PCM_24
                                  : SF_FORMAT_PCM_16;
    switch (m_kind) {
      case WriterKind::Wav: return SF_FORMAT_WAV | sub;
      case WriterKind::Flac: return SF_FORMAT_FLAC | sub;
      default: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
  }

  void SetTags(const WriterTags& tags) {
    static constexpr std::pair<ULONG, int> kTexts[] = {
        {ATTR_TITLE, SF_STR_TITLE},          {ATTR_ARTIST_PERFORMER, SF_STR_ARTIST},
        {AttrCdTextExtraText1, SF_STR_ALBUM},       {ATTR_GENRE_INFORMATION, SF_STR_GENRE},
        {ATTR_CD_TEXT_MESSAGE, SF_STR_COMMENT}, {AttrCdTextExtraText14, SF_STR_COPYRIGHT},
    };
    for (auto [id, sf] : kTexts) {
      // Missing and empty texts are skipped, so no blank tags are set.
      if (auto it = tags.texts.find(id); it != tags.texts.end() && !it->second.empty()) {
        sf_set_string(m_file, sf, plat::Utf16ToUtf8(it->second).c_str());
      }
    }
    if (auto it = tags.numbers.find(ATTR_TRACK_NUMBER); it != tags.numbers.end()) {
      sf_set_string(m_file, SF_STR_TRACKNUMBER, std::to_string(it->second).c_str());
    }
    if (auto it = tags.numbers.find(AttrTagValue1); it != tags.numbers.end()) {
      sf_set_string(m_file, SF_STR_DATE, std::to_string(it->second).c_str());
    }
  }

  // Converts one block and writes all output it yields. Frames the filter holds back come out with
  // the next block, or with the call that has last set.
  HRESULT Convert(const float* in, ULONG count, bool last) {
    const double ratio = static_cast<double>(m_format.rate) / kSampleRate;
    // Room for the expected output plus 1024 frames. The final call passes count 0 and so drains
    // in steps of at most 1024.
    size_t room = static_cast<size_t>(count * ratio) + 1024;
    m_out.resize(room * 2);
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = static_cast<long>(count);
    data.src_ratio = ratio;
    data.end_of_input = last ? 1 : 0;
    // One pass may leave input unread or output waiting. Each turn reuses m_out from its start and
    // moves the input on by what was used. The last block goes on until a pass yields nothing.
    do {
      data.data_out = m_out.data();
      data.output_frames = static_cast<long>(room);
      if (src_process(m_converter, &data) != 0) return E_FAIL;
      if (HRESULT hr = WriteFloat(m_out.data(), static_cast<ULONG>(data.output_frames_gen)); hr != BO_OK) return hr;
      data.data_in += data.input_frames_used * 2;
      data.input_frames -= data.input_frames_used;
    } while (data.input_frames > 0 || (last && data.output_frames_gen > 0));
    return BO_OK;
  }

  HRESULT WriteFloat(const float* stereo, ULONG count) {
    // A pass of the converter may yield no frames, which is no error.
    if (count == 0) return BO_OK;
    if (m_format.channels == 2) {
      return sf_writef_float(m_file, stereo, count) == count ? BO_OK : BO_E_WRITEFAILED;
    }
    m_mono.resize(count);
    // Mixed while still float, so the average is not rounded to a whole sample value first.
    for (ULONG i = 0; i < count; ++i) m_mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    return sf_writef_float(m_file, m_mono.data(), count) == count ? BO_OK : BO_E_WRITEFAILED;
  }

  // Open, Finish and the destructor all come through here, so either pointer may already be null.
  void Close() {
    if (m_file) sf_close(m_file);
    m_file = nullptr;
    if (m_converter) src_delete(m_converter);
    m_converter = nullptr;
  }

  WriterKind m_kind;
  WriterFormat m_format{};
  SNDFILE* m_file = nullptr;
  SRC_STATE* m_converter = nullptr;
  std::vector<int16_t> m_shorts;
  std::vector<float> m_in, m_out, m_mono;
};

// ID3v2 text frames take UTF-16 with a byte-order mark.
std::vector<unsigned short> Id3Text(const std::u16string& text) {
  std::vector<unsigned short> out;
  // "AB" becomes FEFF 0041 0042 0000. The mark tells LAME the byte order, and the zero ends the
  // text, as no length is passed.
  out.push_back(0xFEFF);
  for (char16_t c : text) out.push_back(c);
  out.push_back(0);
  return out;
}

// MP3 through libmp3lame: constant bit rate, or an average bit rate for variable formats.
class CLameWriter : public CPcmFileWriter {
 public:
  ~CLameWriter() override { Close(); }

  HRESULT Open(plat::FileHandle* file, const WriterFormat& format, const WriterTags& tags) override {
    Close();
    if (!file || !file->IsOpen()) return BO_E_WRITEFAILED;
    m_lame = lame_init();
    if (!m_lame) return BO_E_OUTOFMEMORY;
    // The input is always described as 44100 Hz stereo. LAME does the rate change and the mono mix
    // itself, so this class needs no converter of its own.
    lame_set_in_samplerate(m_lame, kSampleRate);
    lame_set_num_channels(m_lame, 2);
    lame_set_out_samplerate(m_lame, static_cast<int>(format.rate));
    lame_set_mode(m_lame, format.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_quality(m_lame, 5);
    if (format.variable) {
      lame_set_VBR(m_lame, vbr_abr);
      lame_set_VBR_mean_bitrate_kbps(m_lame, static_cast<int>(format.kbps));
    } else {
      lame_set_VBR(m_lame, vbr_off);
      lame_set_brate(m_lame, static_cast<int>(format.kbps));
    }
    id3tag_init(m_lame);
    id3tag_add_v2(m_lame);
    // Only the ID3v2 tag is wanted, with no ID3v1 block at the file's end.
    id3tag_v2_only(m_lame);
    static constexpr std::pair<ULONG, const char*> kFrames[] = {
        {ATTR_TITLE, "TIT2"},     {ATTR_ARTIST_PERFORMER, "TPE1"},  {AttrCdTextExtraText1, "TALB"},
        {ATTR_GENRE_INFORMATION, "TCON"}, {ATTR_COMPOSER, "TCOM"}, {ATTR_SONG_WRITER, "TEXT"},
        {AttrCdTextExtraText14, "TCOP"},
    };
    for (auto [id, frame] : kFrames) {
      if (auto it = tags.texts.find(id); it != tags.texts.end() && !it->second.empty()) {
        // The temporary text lives until the call returns, so the pointer is valid throughout it.
        id3tag_set_textinfo_utf16(m_lame, frame, Id3Text(it->second).data());
      }
    }
    if (auto it = tags.texts.find(ATTR_CD_TEXT_MESSAGE); it != tags.texts.end() && !it->second.empty()) {
      id3tag_set_comment_utf16(m_lame, "eng", Id3Text(u"").data(), Id3Text(it->second).data());
    }
    auto number = [&](ULONG id, const char* frame) {
      if (auto it = tags.numbers.find(id); it != tags.numbers.end()) {
        id3tag_set_textinfo_utf16(m_lame, frame, Id3Text(plat::Utf8ToUtf16(std::to_string(it->second))).data());
      }
    };
    number(ATTR_TRACK_NUMBER, "TRCK");
    number(AttrTagValue1, "TYER");
    number(AttrTagValue3, "TPOS");
    // Keeps LAME from putting the tag into the encoded stream. It is fetched and written below
    // instead, which gives the exact size Finish needs.
    lame_set_write_id3tag_automatic(m_lame, 0);
    // LAME checks the settings together here, so this has to follow them and come before any
    // encoding.
    if (lame_init_params(m_lame) < 0) {
      Close();
      return BO_E_INVALIDARG;
    }
    // Set only now, so Write and Finish return BO_E_NOTREADY after a failed setup.
    m_file = file;
    // The tag first, then the audio; the lame info frame goes behind the tag at the end.
    size_t tagSize = lame_get_id3v2_tag(m_lame, nullptr, 0);
    // The call without a buffer only tells the size needed; the next one fills the buffer.
    m_buffer.resize(tagSize);
    if (tagSize) {
      lame_get_id3v2_tag(m_lame, m_buffer.data(), m_buffer.size());
      if (m_file->Write(m_buffer.data(), tagSize) != 0) return BO_E_WRITEFAILED;
    }
    m_tagSize = tagSize;
    return BO_OK;
  }

  HRESULT Write(const int16_t* frames, ULONG count) override {
    if (!m_file) return BO_E_NOTREADY;
    // The worst case LAME documents: 1.25 bytes a frame plus 7200. A block of 1152 frames gets
    // 1440 + 7200 = 8640 bytes.
    m_buffer.resize(static_cast<size_t>(count) * 5 / 4 + 7200);
    int bytes = lame_encode_buffer_interleaved(m_lame, const_cast<short*>(frames), static_cast<int>(count),
                                               m_buffer.data(), static_cast<int>(m_buffer.size()));
    if (bytes < 0) return E_FAIL;
    // LAME collects samples into whole frames, so 0 bytes is a normal result and Put accepts it.
    return Put(static_cast<size_t>(bytes));
  }

  HRESULT Finish() override {
    if (!m_file) return BO_E_NOTREADY;
    // The flush needs the fixed 7200 bytes only, as no new samples come in.
    m_buffer.resize(7200);
    int bytes = lame_encode_flush(m_lame, m_buffer.data(), static_cast<int>(m_buffer.size()));
    HRESULT hr = bytes < 0 ? E_FAIL : Put(static_cast<size_t>(bytes));
    if (hr == BO_OK) {
      // LAME can fill this frame only after the flush, when the totals are known. A size of 0
      // means there is none to write.
      size_t infoSize = lame_get_lametag_frame(m_lame, nullptr, 0);
      m_buffer.resize(infoSize);
      if (infoSize && lame_get_lametag_frame(m_lame, m_buffer.data(), infoSize) == infoSize) {
        // The frame replaces the placeholder LAME put first in the audio: behind a tag of 300
        // bytes it lies at offset 300. The file position is then just after that frame, not at the
        // end of the file.
        if (m_file->Seek(static_cast<int64_t>(m_tagSize), plat::SeekOrigin::Begin) != 0 ||
            m_file->Write(m_buffer.data(), infoSize) != 0) {
          hr = BO_E_WRITEFAILED;
        }
      }
    }
    m_file = nullptr;
    Close();
    return hr;
  }

 private:
  // Writes the first bytes of m_buffer, where both encoding calls leave their output.
  HRESULT Put(size_t bytes) {
    if (bytes && m_file->Write(m_buffer.data(), bytes) != 0) return BO_E_WRITEFAILED;
    return BO_OK;
  }

  void Close() {
    // Only the pointer is dropped; the file itself stays open for the caller.
    m_file = nullptr;
    if (m_lame) lame_close(m_lame);
    m_lame = nullptr;
  }

  lame_t m_lame = nullptr;
  plat::FileHandle* m_file = nullptr;  // the caller's, open until Finish
  size_t m_tagSize = 0;
  std::vector<unsigned char> m_buffer;
};

}  // namespace

// Each list is built once, on the first call, and lives until the program ends, so callers may
// keep the reference.
const std::vector<WriterFormat>& WriterFormats(WriterKind kind) {
  static const std::vector<WriterFormat> kWav = PcmFormats({44100, 48000, 32000, 22050}, {16, 24, 8}, true);
  static const std::vector<WriterFormat> kFlac = PcmFormats({44100, 48000}, {16, 24}, true);
  static const std::vector<WriterFormat> kVorbis = CompressedFormats({44100, 48000}, {96, 128, 160, 192, 256, 320}, true);
  static const std::vector<WriterFormat> kMp3 = [] {
    auto formats = CompressedFormats({44100, 48000, 32000},
                                     {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, false);
    auto average = CompressedFormats({44100, 48000}, {96, 128, 160, 192, 256, 320}, true);
    // The 84 constant-rate entries come first and the 24 average-rate ones after them.
    formats.insert(formats.end(), average.begin(), average.end());
    return formats;
  }();
  switch (kind) {
    case WriterKind::Wav: return kWav;
    case WriterKind::Flac: return kFlac;
    case WriterKind::Vorbis: return kVorbis;
    default: return kMp3;
  }
}

std::u16string WriterFormatName(WriterKind kind, const WriterFormat& f) {
  const char16_t* channels = f.channels == 1 ? u"mono" : u"stereo";
  // Gives for example "WAV 44100 Hz 16 bit stereo"; with a bit rate it is "MP3 128 kbit/s CBR
  // 44100 Hz stereo".
  if (f.kbps == 0) return plat::FormatW(u"%s %u Hz %u bit %s", WriterName(kind), f.rate, f.bits, channels);
  return plat::FormatW(u"%s %u kbit/s %s %u Hz %s", WriterName(kind), f.kbps, f.variable ? u"VBR" : u"CBR", f.rate,
                       channels);
}

const char16_t* WriterName(WriterKind kind) {
  static constexpr const char16_t* kNames[] = {u"WAV", u"FLAC", u"Ogg Vorbis", u"MP3"};
  // The enum value is the index, so the names must keep the order of WriterKind, and kind must lie
  // in 0 to 3. The extensions below follow the same rule.
  return kNames[static_cast<ULONG>(kind)];
}

const char16_t* WriterExtension(WriterKind kind) {
  static constexpr const char16_t* kExtensions[] = {u".wav", u".flac", u".ogg", u".mp3"};
  return kExtensions[static_cast<ULONG>(kind)];
}

// The libsndfile writer serves three kinds and is told which one; it needs that for the file
// format and the Vorbis quality.
std::unique_ptr<CPcmFileWriter> MakePcmFileWriter(WriterKind kind) {
  if (kind == WriterKind::Mp3) return std::make_unique<CLameWriter>();
  return std::make_unique<CSndFileWriter>(kind);
}

/*
 * Carries the writer's text to its output as UTF-16 little-endian bytes. TextStream gathers small
 * pieces and writes them in large blocks, while TreeSpool holds back a long text, partly in a
 * scratch file, until CopyTo passes it to a TextStream. Both keep their first error and refuse
 * further work after it, so callers may skip single results and test the last one. The replacement
 * class at the top is the default output behind the stream.
 */
#include "ProjectFileOutput.h"

#include <algorithm>
#include <bit>

#include "platform/Format.h"
#include "projectfile/InfTextForms.h"

namespace {

class ProjectFileReplacement final : public IProjectFileOutput {
 public:
  DWORD Begin(std::u16string_view windowsPath) override { return m_replacement.Begin(windowsPath); }
  DWORD Write(const void* data, size_t size) override { return m_replacement.File().Write(data, size); }
  DWORD Flush() override { return m_replacement.File().Flush(); }
  DWORD Commit() override { return m_replacement.Commit(); }
  void Abandon() override { m_replacement.Abandon(); }

 private:
  plat::FileReplacement m_replacement;
};

// UTF-16 little-endian bytes of text, appended to bytes.
void AppendLittleEndian(std::u16string_view text, std::vector<uint8_t>& bytes) {
  const size_t at = bytes.size();
  bytes.resize(at + text.size() * 2);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data() + at, text.data(), text.size() * 2);
  } else {
    // The low byte comes first: U+20AC is stored as AC 20.
    for (size_t i = 0; i < text.size(); ++i) {
      bytes[at + 2 * i] = static_cast<uint8_t>(text[i]);
      bytes[at + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
  }
}

constexpr size_t kFlushUnits = size_t{1} << 18;  // 512 KiB of text per write

}  // namespace

std::unique_ptr<IProjectFileOutput> MakeProjectFileReplacement() { return std::make_unique<ProjectFileReplacement>(); }

namespace inf {

TextStream::TextStream(IProjectFileOutput* output) : m_output(output) {}

// True means the text was taken, not that it was written. Up to kFlushUnits - 1 units can still be
// pending, so a writer has to end with Drain.
bool TextStream::Put(std::u16string_view text) {
  if (m_error) return false;
  m_pending += text;
  if (m_pending.size() >= kFlushUnits) return Drain();
  return true;
}

// The pending text goes out first, or these bytes would overtake it. They are written as they are,
// so text must already be in the file's byte order.
bool TextStream::PutBytes(const void* data, size_t size) {
  if (!Drain()) return false;
  if (DWORD error = m_output->Write(data, size)) return SetError(error);
  return true;
}

bool TextStream::Drain() {
  if (m_error) return false;
  if (m_pending.empty()) return true;
  DWORD error = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The text's own bytes are the file's: no copy.
    error = m_output->Write(m_pending.data(), m_pending.size() * 2);
  } else {
    m_bytes.clear();
    AppendLittleEndian(m_pending, m_bytes);
    error = m_output->Write(m_bytes.data(), m_bytes.size());
  }
  // Cleared even after a failed write. The error set next stops later writes, so nothing can
  // follow the gap.
  m_pending.clear();
  if (error) return SetError(error);
  return true;
}

bool TextStream::SetError(DWORD error) {
  // Later errors are mostly consequences of the first, so the first is the one kept.
  if (!m_error) m_error = error;
  return false;
}

TreeSpool::~TreeSpool() {
  // Closed before the delete, since Windows may refuse to delete a file that is still open. The
  // path is empty when nothing was ever spilled.
  m_scratch.Close();
  if (!m_scratchPath.empty()) plat::DeleteFileW(m_scratchPath);
}

bool TreeSpool::Append(std::u16string_view text) {
  if (m_error) return false;
  // Spilled before the bound is passed, and grown by hand up to it: the buffer never holds
  // more room than the bound (or one larger part).
  const size_t needed = m_text.size() + text.size();
  if (needed > kSpillUnits && !m_text.empty()) {
    if (!Spill()) return false;
    // Goes only one level deep: the buffer is empty now, so the test above no longer holds. A part
    // larger than the bound is then held whole until the next call spills it.
    return Append(text);
  }
  // With room for 3,000,000 units and 3,500,000 needed, doubling would give 6,000,000; the bound
  // cuts that to 4,194,304.
  if (needed > m_text.capacity()) m_text.reserve(std::max(needed, std::min(m_text.capacity() * 2, kSpillUnits)));
  m_text += text;
  return true;
}

bool TreeSpool::Spill() {
  if (m_text.empty()) return true;
  if (!m_scratch.IsOpen()) {
    // The folder of "C:\a\disc.inf" is "C:\a"; a path without a backslash means the current
    // folder.
    const size_t slash = m_folderOf.rfind(u'\\');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string(u".") : m_folderOf.substr(0, slash);
    if (DWORD error = plat::CreateTempFileW(folder, "tree", &m_scratchPath)) return Fail(error);
    plat::FileOpenMode mode;
    // Read access is needed as well, because CopyTo reads the spilled text back through this same
    // handle.
    mode.access = plat::FileAccess::ReadWrite;
    if (DWORD error = m_scratch.Open(m_scratchPath, mode)) return Fail(error);
  }
  DWORD error = 0;
  if constexpr (std::endian::native == std::endian::little) {
    error = m_scratch.Write(m_text.data(), m_text.size() * 2);
  } else {
    std::vector<uint8_t> bytes;
    AppendLittleEndian(m_text, bytes);
    error = m_scratch.Write(bytes.data(), bytes.size());
  }
  // The buffer keeps its room for the next part.
  m_text.clear();
  if (error) return Fail(error);
  return true;
}

// The spilled text is older than what is still in memory, so it goes out first and the order of
// the Append calls is kept.
bool TreeSpool::CopyTo(TextStream& out) {
  if (m_error) return false;
  if (m_scratch.IsOpen()) {
    if (DWORD error = m_scratch.Seek(0, plat::SeekOrigin::Begin)) return Fail(error);
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (;;) {
      size_t got = 0;
      if (DWORD error = m_scratch.Read(chunk.data(), chunk.size(), &got)) return Fail(error);
      if (got == 0) break;
      // Spill stored the chunks in the file's byte order already, so they pass as raw bytes and
      // may even split a unit.
      if (!out.PutBytes(chunk.data(), got)) return false;
    }
  }
  return out.Put(m_text);
}

bool TreeSpool::Fail(DWORD error) {
  if (!m_error) m_error = error;
  return false;
}

std::u16string Unstorable(std::u16string_view value, std::u16string_view forbidden, size_t width) {
  for (char16_t c : value) {
    if (c < 0x20 || forbidden.find(c) != std::u16string_view::npos) {
      // A control character is named by its number alone, as printing it could break up the
      // message.
      if (c < 0x20) return plat::FormatW(u"character U+%04X cannot be stored", static_cast<ULONG>(c));
      return plat::FormatW(u"character '%c' (U+%04X) cannot be stored", c, static_cast<ULONG>(c));
    }
  }
  // The width counts the terminator: in a field of 260, 259 characters fit and 260 are refused.
  if (width != 0 && value.size() >= width)
    return plat::FormatW(u"%u characters, more than the %u the file holds there", static_cast<ULONG>(value.size()),
                         static_cast<ULONG>(width - 1));
  return {};
}

}  // namespace inf

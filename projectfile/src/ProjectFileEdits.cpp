// The two in-place edits of a written project file: the file is copied line by line, whole
// lines of any length, into a replacement beside it, with one section or one setting changed;
// the replacement takes the file's place only when it is complete.
#include "ProjectFileOutput.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "projectfile/InfTextForms.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ScopeGuard.h"

using inf::TextStream;

namespace {

// Reads a UTF-16 little-endian file line by line, each line with its terminators.
class WholeLineReader {
 public:
  // The reader starts at the file's present position and reads ahead in blocks, so the caller must
  // take the byte order mark first and must not read from the file in between.
  explicit WholeLineReader(plat::FileHandle& file) : m_file(file) {}
  // False at the end of the file, or on a read error (Error()).
  bool Next(std::u16string& line) {
    line.clear();
    for (;;) {
      if (m_at == m_text.size()) {
        // A last line without a line feed still comes back as a line; the call after it finds
        // nothing more and returns false.
        if (!Fill()) return !line.empty();
      }
      const size_t end = m_text.find(u'\n', m_at);
      if (end == std::u16string::npos) {
        // A line may run past the block: its first part is kept in line and the loop appends the
        // rest from the next block.
        line.append(m_text, m_at, std::u16string::npos);
        m_at = m_text.size();
        continue;
      }
      line.append(m_text, m_at, end + 1 - m_at);
      m_at = end + 1;
      return true;
    }
  }
  DWORD Error() const { return m_error; }

 private:
  bool Fill() {
    m_text.clear();
    m_at = 0;
    std::vector<uint8_t> bytes(size_t{1} << 20);
    // A read may end in the middle of a unit. After 5 bytes the block yields two units and the
    // fifth byte waits in m_odd, then goes in front of the next read, which starts at bytes[1].
    if (m_odd) bytes[0] = *m_odd;
    const size_t start = m_odd ? 1 : 0;
    size_t got = 0;
    if ((m_error = m_file.Read(bytes.data() + start, bytes.size() - start, &got)) != 0) return false;
    if (got == 0) return false;
    const size_t total = start + got;
    m_odd.reset();
    if (total % 2) m_odd = bytes[total - 1];
    for (size_t i = 0; i + 1 < total; i += 2)
      m_text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    // A read of a single byte completes no unit, yet it is not the end of the file, so the next
    // block is read at once.
    return !m_text.empty() || Fill();
  }
  plat::FileHandle& m_file;
  std::u16string m_text;
  size_t m_at = 0;
  std::optional<uint8_t> m_odd;
  DWORD m_error = 0;
};

// The line without its terminators, as the reader tests it.
std::u16string_view Content(const std::u16string& line) {
  // The result points into line and holds only until line changes. Tabs at the end go too, so a
  // line of tabs alone counts as empty.
  std::u16string_view view(line);
  while (!view.empty() && (view.back() == u'\n' || view.back() == u'\r' || view.back() == u'\t')) view.remove_suffix(1);
  return view;
}

bool StartsNoCase(std::u16string_view line, std::u16string_view prefix) {
  return line.size() >= prefix.size() && plat::CompareNoCase(line.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// Hands each line, terminators included, to onLine, which writes what shall stand in its place and
// sets edited when it made the change. If no line did, atEnd may add text after the last one.
bool CProjectFileWriter::CopyWithEdit(
    std::u16string_view path, const std::function<bool(const std::u16string& line, TextStream& out, bool* edited)>& onLine,
    const std::function<bool(TextStream& out)>& atEnd) {
  plat::FileHandle in;
  if (DWORD error = in.Open(path)) return Fail(plat::FormatW(u"cannot open the file (error %u)", error));
  uint8_t mark[2] = {0, 0};
  if (in.ReadFull(mark, 2) != 0 || mark[0] != inf::kByteOrderMark[0] || mark[1] != inf::kByteOrderMark[1])
    return Fail(u"the file is no UTF-16 project file");
  std::unique_ptr<IProjectFileOutput> output = m_outputFactory();
  if (DWORD error = output->Begin(path)) return Fail(plat::FormatW(u"cannot create the replacement (error %u)", error));
  // From here on a return before Dismiss drops the replacement and leaves the old file in place,
  // the return with nothing to change included.
  ScopeGuard abandon([&] { output->Abandon(); });
  TextStream out(output.get());
  // The result needs no test: the stream keeps its first error and refuses later text, so a
  // failure shows at the next Put or Drain.
  out.PutBytes(inf::kByteOrderMark, sizeof inf::kByteOrderMark);
  WholeLineReader reader(in);
  std::u16string line;
  bool edited = false;
  while (reader.Next(line)) {
    if (!onLine(line, out, &edited)) return Fail(plat::FormatW(u"writing the replacement failed (error %u)", out.Error()));
  }
  // Next returns false for the end and for a read error alike. Without this test a file cut short
  // by an error would be committed as complete.
  if (reader.Error()) return Fail(plat::FormatW(u"reading the file failed (error %u)", reader.Error()));
  if (!edited && atEnd && !atEnd(out))
    return Fail(plat::FormatW(u"writing the replacement failed (error %u)", out.Error()));
  // Closed before Commit, because an open handle on the old file can keep Windows from replacing
  // it.
  in.Close();
  if (!edited && !atEnd) return true;  // nothing to change: the file stays as it is
  if (!out.Drain()) return Fail(plat::FormatW(u"writing the replacement failed (error %u)", out.Error()));
  if (DWORD error = output->Flush()) return Fail(plat::FormatW(u"flushing the replacement failed (error %u)", error));
  if (DWORD error = output->Commit()) return Fail(plat::FormatW(u"replacing the file failed (error %u)", error));
  abandon.Dismiss();
  // Set after the commit, when the path names the new file. A failure here does not change the
  // result, since the text is already in place.
  plat::SetFileAttributesW(path, plat::FILE_ATTRIBUTE_SYSTEM);
  return true;
}

// Builds the new section in memory before the file is opened, so a record that cannot be stored
// never touches the file. A record of another type leaves the section empty, which removes the old
// one.
bool CProjectFileWriter::ReplaceApplicationSettings(IProjectFileSource* source, std::u16string_view path) {
  m_error.clear();
  if (!source || path.empty()) return Fail(u"no project or no path");
  // The new section, as a whole save writes it.
  std::u16string section;
  {
    InterfacePtr<IKflContainer> record;
    if (source->GetSettingsRecord(record.Put()) != BO_OK || !record) return Fail(u"the project has no settings record");
    if (record->GetRecordType() == inf::kSettingsRecordType) {
      section = u"\r\n[ApplicationSettings]\r\n";
      section += inf::kForgelOpen;
      section += inf::kLineEnd;
      KflContainer* root = KflContainer::From(record.Get());
      if (!root) return Fail(u"the settings record cannot be read");
      if (!RecordTreeText(*root, u"\"", 0, &section)) return false;
      section += inf::kForgelClose;
      section += u"\r\n\r\n";
    }
  }
  const std::u16string_view header = u"[ApplicationSettings]";
  bool dropping = false;
  bool replaced = false;
  bool lastEmpty = false;
  auto onLine = [&](const std::u16string& line, TextStream& out, bool* edited) {
    const std::u16string_view content = Content(line);
    if (dropping) {
      // The old section's lines are dropped by reporting success without writing them. The next
      // line that begins with "[" ends this and goes on through the tests below.
      if (content.empty() || content[0] != u'[') return true;
      dropping = false;
    }
    if (!replaced && StartsNoCase(content, header)) {
      // The empty line before the old header stays; the new section brings its own.
      out.Put(lastEmpty ? std::u16string_view(section).substr(section.empty() ? 0 : 2) : std::u16string_view(section));
      dropping = replaced = true;
      *edited = true;
      // A failed Put above is not lost here: the stream holds the error, and the next line or the
      // final Drain fails on it.
      return true;
    }
    lastEmpty = content.empty();
    return out.Put(line);
  };
  // Reached when the file has no such header: the section is added at the end with its own leading
  // empty line.
  auto atEnd = [&](TextStream& out) { return out.Put(section); };
  return CopyWithEdit(path, onLine, atEnd);
}

// The section must be given as its header line begins, bracket included, and is matched without
// regard to case. The key is matched exactly, at the start of a line.
bool CProjectFileWriter::WriteProjectFileValue(std::u16string_view section, std::u16string_view key,
                                               std::u16string_view value, std::u16string_view path) {
  m_error.clear();
  if (section.empty() || key.empty() || path.empty()) return Fail(u"no section, key or path");
  std::u16string why = inf::Unstorable(value, u"", inf::kLongTextWidth);
  if (!why.empty()) return Fail(plat::FormatW(u"\"%s\": %s", std::u16string(key), why));
  bool inSection = false;
  bool done = false;
  auto onLine = [&](const std::u16string& line, TextStream& out, bool* edited) {
    const std::u16string_view content = Content(line);
    // Tested before the header test, so the line that ends one section can open the wanted one in
    // the same pass.
    if (!done && inSection && !content.empty() && content[0] == u'[') inSection = false;
    if (!done && !inSection && StartsNoCase(content, section)) {
      inSection = true;
      return out.Put(line);
    }
    if (!done && inSection && content.substr(0, key.size()) == key) {
      done = *edited = true;
      // The old line goes together with its terminators, so the line end has to come from the
      // SettingText form.
      return out.Put(plat::FormatW(inf::form::SettingText, std::u16string(key), std::u16string(value)));
    }
    return out.Put(line);
  };
  // With no atEnd, a missing section or key leaves the file untouched and still returns true;
  // success does not tell that the value was written.
  return CopyWithEdit(path, onLine, nullptr);
}

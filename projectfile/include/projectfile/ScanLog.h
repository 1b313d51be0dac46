#pragma once
// The reader's own log of what it could not parse: "infscan.log" in the user's
// application-data folder under "Bexil/Tallowmere". Text is written as the format's text
// mode wrote it: "\n" becomes CR LF, wide text becomes Windows-1252. Every failure of the
// log makes it silent; the reader goes on. Several readers may append at once; each message
// is written with one write.
#include <string>
#include <string_view>

#include "platform/FileApi.h"
#include "platform/Format.h"

class CScanLog {
 public:
  static constexpr uint64_t kMaxLogBytes = 0x500000;
  static constexpr size_t kMaxMessageChars = 256;

  CScanLog();
  ~CScanLog();
  CScanLog(const CScanLog&) = delete;
  CScanLog& operator=(const CScanLog&) = delete;

  // Windows-form path of the log file ("" when the application-data folder cannot be had).
  static std::u16string LogPath();

  template <class... A>
  bool Printf(std::u16string_view format, const A&... args) {
    return WriteMessage(plat::FormatW(format, args...));
  }
  // Appends text; true when exactly length characters were written.
  bool Write(const char16_t* text, size_t length);
  bool IsOpen() const { return m_file.IsOpen(); }

 private:
  void Open();
  void Close();
  // Cuts the message after kMaxMessageChars and writes it.
  bool WriteMessage(std::u16string message);
  bool WriteText(std::u16string_view text);

  plat::FileHandle m_file;
  std::u16string m_path;
};

#pragma once
// CLogger: the library's one log writer. It appends UTF-16LE lines "HH:MM:SS : message" + CR LF
// to its log file, filtered by a component mask and a level; its settings live in the registry
// (HKCU "SOFTWARE\Bexil\Bexil Shared\Tallowmere\Log Settings", "Level" and "Components").
//
// The file stays open from Initialize to destruction, locked (flock, exclusive) so that a
// second logger of this or another process cannot write into it and takes the next numbered
// name instead ("Tallowmere01.log" ... "Tallowmere09.log").
//
// Threads: Write and the destructor may run on any thread and take m_mutex, which guards the
// file and the settings; Flush does not take it. Made through MakeObject, which answers
// Initialize's failure when no log file can be opened.
#include <string>

#include "platform/FileApi.h"
#include "platform/Sync.h"
#include "runtime/AttributeForwarder.h"

struct ILogger : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xE3BEA26E, 0x79FF, 0x40F4, {0x96, 0xFF, 0x7A, 0x86, 0xFA, 0x09, 0xEF, 0x1D}};
  // BO_OK, BO_E_NOTREADY when no file is open, BO_E_WRITEFAILED when flushing fails.
  virtual HRESULT Flush() = 0;
  // BO_OK written or filtered out, BO_E_WRITEFAILED a write failed. A null text writes only
  // the time prefix.
  virtual HRESULT Write(ULONG components, ULONG level, const char16_t* text) = 0;
};

constexpr ULONG kLogSizeLimit = 102400;        // a file this large is emptied when opened
constexpr size_t kLogMessageMaxChars = 512;    // longer messages are cut
constexpr ULONG kLogAllComponents = 0xFFFFFFFFu;
inline constexpr const char* kLogSettingsKey = "SOFTWARE\\Bexil\\Bexil Shared\\Tallowmere\\Log Settings";
inline constexpr const char* kLogLevelValue = "Level";
inline constexpr const char* kLogComponentsValue = "Components";
inline constexpr const char16_t* kLogDllVersion = u"12.2.0.74";

class CLogger : public CAttributeForwarder<CLogger, ILogger> {
 public:
  static constexpr const char16_t* kClassName = u"CLogger";

  CLogger();
  ~CLogger() override;
  // Opens the log file and writes the start banner; BO_E_WRITEFAILED when no file can be had.
  HRESULT Initialize();

  HRESULT Flush() override;
  HRESULT Write(ULONG components, ULONG level, const char16_t* text) override;

  // The log file in use, in Windows form, and its host path.
  std::u16string Path() const { return m_path; }
  std::string HostPath() const { return m_hostPath; }
  ULONG Level() const { return m_level; }
  ULONG Components() const { return m_components; }

  // The text of a message as it is written: cut to 512 characters (a surrogate pair is
  // never split), line feeds turned into blanks.
  static std::u16string MessageText(std::u16string_view text);

 private:
  HRESULT FindLogFile();
  HRESULT CheckLogFile(const std::string& hostPath);
  void ReadSettings();
  std::u16string TimePrefix() const;
  std::u16string StartBanner() const;
  std::u16string StopBanner() const;

  ULONG m_sizeLimit = kLogSizeLimit;
  ULONG m_components = kLogAllComponents;
  ULONG m_level = 0;
  std::u16string m_path;
  std::string m_hostPath;
  plat::FileHandle m_file;  // held from construction to destruction, denying other writers
  plat::Mutex m_mutex;
};

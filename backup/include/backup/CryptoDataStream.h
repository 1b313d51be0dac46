#pragma once
// CCryptoDataStream: what the recording engine reads an enciphered file through while it
// writes a disc: the head, the enciphered bytes of the file's range, then zero bytes for
// every read past the range.
//
// Each stream has a cipher context of its own (a copy of the project cryptographor's choice
// and password), so several open streams never mix their data, and nothing it reads from can
// go away under it. The engine calls it on its own threads, one call at a time.
#include <string>

#include "backup/Cryptographor.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/Object.h"

class CCryptoDataStream : public CObject<CCryptoDataStream, IDataStream> {
 public:
  static constexpr const char16_t* kClassName = u"CCryptoDataStream";

  CCryptoDataStream(const CCryptographor& settings, std::u16string path, ULONGLONG start, ULONGLONG end);
  ~CCryptoDataStream() override;

  HRESULT Open(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e) override;  // BO_E_WRITEFAILED when the source cannot be opened
  HRESULT Seek(ULONG a, ULONG b, ULONG c, ULONG d) override;           // does nothing: 0
  HRESULT Read(BYTE* buffer, ULONG size, ULONG* delivered) override;   // opens on demand; pads with zeros
  HRESULT Write(ULONG a, ULONG b, ULONG c) override;                   // 1
  HRESULT Close() override;
  ULONGLONG GetSize() override;                                        // 0
  HRESULT SetOption(ULONG a, ULONG b) override;                        // 1

  const std::u16string& Path() const { return m_path; }
  ULONGLONG Start() const { return m_start; }
  ULONGLONG End() const { return m_end; }
  bool IsOpen() const { return m_open; }

 private:
  std::u16string m_path;
  ULONGLONG m_start;
  ULONGLONG m_end;
  bool m_open = false;
  CCryptographor m_cipher;
};

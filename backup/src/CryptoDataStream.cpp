/*
 * Delivers a file's enciphered bytes through a read-only stream interface. The first Read opens
 * the cipher run, which uses this object's own copy of the settings, and Close or the destructor
 * ends it. Seek reports success without moving.
 */
#include "backup/CryptoDataStream.h"

#include <cstring>

#include "runtime/ResultCodes.h"

CCryptoDataStream::CCryptoDataStream(const CCryptographor& settings, std::u16string path, ULONGLONG start,
                                     ULONGLONG end)
    : m_path(std::move(path)), m_start(start), m_end(end) {
  m_cipher.CopySettingsFrom(settings);
}

CCryptoDataStream::~CCryptoDataStream() { Close(); }

HRESULT CCryptoDataStream::Open(ULONG, ULONG, ULONG, ULONG, ULONG) {
  if (m_open) return BO_OK;
  if (!m_cipher.StartEncryptFile(m_path, m_start, m_end)) return BO_E_WRITEFAILED;
  m_open = true;
  return BO_OK;
}

HRESULT CCryptoDataStream::Seek(ULONG, ULONG, ULONG, ULONG) { return BO_OK; }

HRESULT CCryptoDataStream::Read(BYTE* buffer, ULONG size, ULONG* delivered) {
  if (!delivered || (size && !buffer)) return BO_E_INVALIDARG;
  *delivered = 0;
  HRESULT hr = Open(0, 0, 0, 0, 0);
  if (hr != BO_OK) return hr;
  ULONG got = 0;
  if (m_cipher.Read(buffer, size, &got) != BO_OK) return BO_E_BUSY;
  // A short read is filled with zeros and reported as full: with 500 of 2048 bytes, 1548 zeros
  // follow. Callers therefore cannot detect the end of data from the delivered count.
  if (got < size) std::memset(buffer + got, 0, size - got);
  *delivered = size;
  return BO_OK;
}

HRESULT CCryptoDataStream::Write(ULONG, ULONG, ULONG) { return BO_E_BUSY; }

HRESULT CCryptoDataStream::Close() {
  if (m_open) {
    m_cipher.Close();
    m_open = false;
  }
  return BO_OK;
}

ULONGLONG CCryptoDataStream::GetSize() { return 0; }

HRESULT CCryptoDataStream::SetOption(ULONG, ULONG) { return BO_E_BUSY; }

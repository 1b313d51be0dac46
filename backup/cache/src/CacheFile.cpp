// The copy of one source file into the cache folder.
#include "cache/CacheFile.h"

#include <memory>
#include <new>

#include "cache/CacheFolder.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace cache {

namespace {

// Host files and optical media through the volume layer. A failure that the volume layer
// tells as one of the medium (unreadable blocks, medium removed or changed, device gone) is a
// medium failure on any drive, a removable host drive as much as an optical one.
class CVolumeSource : public CCacheSource {
 public:
  std::optional<ULONGLONG> Open(std::u16string_view path) override {
    if (!m_file.Open(path)) return std::nullopt;
    return m_file.Size();
  }
  HRESULT OpenFailure() const override { return FailureOf(m_file.LastError()); }
  ReadResult Read(ULONGLONG offset, void* buffer, size_t size) override {
    auto got = m_file.Read(offset, buffer, size);
    if (!got) return {FailureOf(m_file.LastError()), 0};
    return {BO_OK, *got};
  }

 private:
  static HRESULT FailureOf(int error) { return plat::IsMediumError(error) ? BO_E_SOURCEREAD : BO_E_WRITEFAILED; }
  plat::VolumeFile m_file;
};

// Adds the bytes of one pass to the current entry and moves its share on.
void ReportPass(IProgress* progress, std::u16string_view sourcePath, size_t written, ULONGLONG total) {
  if (!progress) return;
  InterfacePtr<IAttributeContainer> entry;
  if (progress->GetPartialProgress(progress->GetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION), entry.Put()) != 0 ||
      !entry) {
    return;
  }
  const ULONG kib = entry->GetLong(AttrPartialKbCopied) + static_cast<ULONG>(written >> 10);
  entry->SetLong(AttrPartialKbCopied, kib);
  const ULONGLONG length = entry->GetLong(ATTR_LENGTH_IN_BLOCKS);
  const ULONG previous = entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS);
  // Only empty files to copy: the entry is done as soon as they are.
  const ULONG processed = total == 0 ? static_cast<ULONG>(length)
                                     : static_cast<ULONG>(length * kib * 1024 / total);
  entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, processed);
  AddFileNameStringInProgress(std::u16string(sourcePath), entry.Get());
  LogLevel2(u"CacheFile--dwBytesWritten=%d dwBytesWrittenInKB=%d m_dataLayoutsize=%I64u prev processedblks=%d cur proceesed=%d",
            static_cast<ULONG>(written), kib, total, previous, processed);
}

HRESULT Copy(std::u16string_view sourcePath, std::u16string_view destination, ULONGLONG total, IProgress* progress,
             CCacheSource& source, plat::FileHandle& out) {
  auto size = source.Open(sourcePath);
  if (!size) {
    LogLevel2(u"CCacheManager::CacheFile open source file error filePath=%s", std::u16string(sourcePath));
    return source.OpenFailure();
  }
  // A stale copy or a link in the copy's place is removed first, and the copy made
  // exclusively, so that nothing is ever written through a link.
  plat::DeleteFileW(destination);
  plat::FileOpenMode mode;
  mode.access = plat::FileAccess::Write;
  mode.creation = plat::FileCreation::CreateNew;
  mode.permissions = 0600;
  if (out.Open(destination, mode) != 0) {
    LogLevel2(u"CCacheManager::CacheFile create dst file error filePath=%s", std::u16string(destination));
    return BO_E_WRITEFAILED;
  }
  auto buffer = std::make_unique<uint8_t[]>(kCacheCopyBytes);
  ULONGLONG copied = 0;
  // Reads may come back short (volume reads, pipes of a device): only 0 ends the file.
  for (;;) {
    CCacheSource::ReadResult read = source.Read(copied, buffer.get(), kCacheCopyBytes);
    if (read.result != BO_OK) {
      if (read.result != BO_E_SOURCEREAD) {
        LogLevel2(u"CCacheManager::CacheFile reading src file error filePath=%s", std::u16string(sourcePath));
      }
      return read.result;
    }
    if (read.got == 0) break;
    if (out.Write(buffer.get(), read.got) != 0) {
      LogLevel2(u"CCacheManager::CacheFile writing dst file error filePath=%s", std::u16string(destination));
      return BO_E_WRITEFAILED;
    }
    copied += read.got;
    ReportPass(progress, sourcePath, read.got, total);
    if (progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED)) return BO_E_CANCELLED;
  }
  if (copied == 0) ReportPass(progress, sourcePath, 0, total);
  // A source that ends before its size is a copy that would write a cut file to the disc.
  if (copied < *size) {
    LogLevel2(u"CCacheManager::CacheFile reading src file error filePath=%s", std::u16string(sourcePath));
    return BO_E_WRITEFAILED;
  }
  return BO_OK;
}

}  // namespace

HRESULT CacheFile(std::u16string_view sourcePath, std::u16string_view destination, std::u16string_view copyRoot,
                  ULONGLONG total, IProgress* progress, CCacheSource* source) {
  if (sourcePath.empty() || destination.empty()) return BO_E_INVALIDARG;
  if (sourcePath == destination) return BO_OK;
  HRESULT hr = BO_OK;
  {
    plat::FileHandle out;
    try {
      CVolumeSource volume;
      hr = Copy(sourcePath, destination, total, progress, source ? *source : volume, out);
    } catch (const std::bad_alloc&) {
      hr = BO_E_OUTOFMEMORY;
    } catch (HRESULT code) {
      hr = code != BO_OK ? code : BO_E_BUSY;
    } catch (...) {
      hr = BO_E_BUSY;
    }
  }
  if (hr != BO_OK) RemovePartialCopy(copyRoot, destination);
  return hr;
}

}  // namespace cache

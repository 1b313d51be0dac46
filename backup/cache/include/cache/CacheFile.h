#pragma once
// The copy of one source file into the cache folder, in pieces of kCacheCopyBytes, reported
// into the progress's current partial-progress entry.
//
// Results: 0; BO_E_CANCELLED when the progress's cancel request is set after a piece;
// BO_E_WRITEFAILED when the source cannot be opened or read, the copy cannot be made or
// written, or the source ends before the size it had when it was opened; BO_E_SOURCEREAD when
// the source's medium fails (its blocks do not read, it left the drive or was changed, its
// device is gone), on optical and host drives alike; BO_E_OUTOFMEMORY. A copy that does not end
// with 0 is removed with the folders made for it; copies made before stay.
//
// Threads: the caller's (the project's worker or a caching job); each call on its own files.
#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/EngineProgress.h"
#include "platform/Types.h"
#include "runtime/ResultCodes.h"

namespace cache {

constexpr size_t kCacheCopyBytes = 65536;

// Where CacheFile reads its source from. The default reads through the volume layer, which
// serves host files and the files of optical media alike.
class CCacheSource {
 public:
  struct ReadResult {
    HRESULT result = 0;  // 0, BO_E_WRITEFAILED or BO_E_SOURCEREAD
    size_t got = 0;      // 0 at the end
  };
  virtual ~CCacheSource() = default;
  // The size of the opened file, or nullopt when it cannot be opened.
  virtual std::optional<ULONGLONG> Open(std::u16string_view path) = 0;
  // Why the last Open failed: BO_E_WRITEFAILED, or BO_E_SOURCEREAD for a medium failure.
  virtual HRESULT OpenFailure() const { return BO_E_WRITEFAILED; }
  virtual ReadResult Read(ULONGLONG offset, void* buffer, size_t size) = 0;
};

// copyRoot is the cache folder the copy lies in (the folders between it and the copy are
// removed with a failed copy); total is the bytes of every file reporting into the entry.
// source null: the volume layer.
HRESULT CacheFile(std::u16string_view sourcePath, std::u16string_view destination, std::u16string_view copyRoot,
                  ULONGLONG total, IProgress* progress, CCacheSource* source = nullptr);

}  // namespace cache

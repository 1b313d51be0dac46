#include "SourceFileInfo.h"

#include "platform/Files.h"
#include "platform/FileApi.h"

// Through the file API: host folders (any case of the name) and the files of a disc alike.
bool ReadSourceFileInfo(const std::u16string& windowsPath, SourceFileInfo* info) {
  plat::FileInfo entry;
  if (plat::GetFileInfoW(windowsPath, &entry) != 0) return false;
  info->folder = entry.isFolder;
  info->size = entry.size;
  info->fileTime = entry.times.lastWrite;
  info->attributes = entry.attributes & ~plat::FILE_ATTRIBUTE_DIRECTORY;
  // The file API opens regular files only (a FIFO or device is refused before it could block).
  plat::FileHandle probe;
  info->regular = !entry.isFolder && probe.Open(windowsPath) == 0;
  return true;
}

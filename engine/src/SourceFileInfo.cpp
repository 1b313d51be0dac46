#include "SourceFileInfo.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "EngineAttributes.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"

bool ReadSourceFileInfo(const std::u16string& windowsPath, SourceFileInfo* info) {
  auto host = plat::ToHostPath(windowsPath);
  if (!host) return false;
  auto existing = plat::ResolveExisting(*host);
  if (!existing) return false;
  std::error_code error;
  std::filesystem::path path(*existing);
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  info->folder = std::filesystem::is_directory(status);
  info->size = info->folder ? 0 : std::filesystem::file_size(path, error);
  if (error) info->size = 0;
  auto written = std::filesystem::last_write_time(path, error);
  if (!error) {
    auto system = std::chrono::file_clock::to_sys(written);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1000000000;
      --ts.tv_sec;
    }
    info->fileTime = plat::TimespecToFileTime(ts);
  }
  DWORD attributes = plat::GetFileAttributes(*existing);
  info->attributes = (attributes == 0xFFFFFFFFu) ? 0 : (attributes & ~kFileAttributeDirectory);
  return true;
}

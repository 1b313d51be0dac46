// The copy of the layout-tree files the plan chose, disc record by disc record: the discs in
// their drives first, then the others, each asked for when it is not in its drive.
//
// Each record's copies lie in a folder of their own below the cache folder ("Disc<n>\", n the
// record's index), so two discs read from one drive that hold a file at the same path keep
// their own bytes. The disc in the drive is checked by its label before each file, also when
// the device cannot be taken: a file is never copied from another disc.
//
// Threads: the project's worker (PrepareCache).
#include <string>

#include "CacheCopySupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheManager.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"

namespace cache {

namespace {
constexpr ULONG kDataModeFiles = 20;
}  // namespace

HRESULT CCacheManager::CacheDataDisc() {
  if (m_progress) m_progress->SetLong(ATTR_DATA_MODE, kDataModeFiles);
  std::u16string cacheFolder;
  if (HRESULT hr = GetCacheFolder(&cacheFolder); hr != BO_OK) return hr;

  std::vector<size_t> present;
  for (size_t i = 0; i < m_fileRecords.size(); ++i) {
    const SourceDiscRecord& record = m_fileRecords[i];
    if (record.mustCache && DriveHoldsLabel(record.driveLetter, record.volumeLabel)) present.push_back(i);
  }
  if (m_progress) m_progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, m_filePartialEntry);

  for (CRecordOrder order(std::move(present), m_fileRecords.size()); !order.Done(); order.Next()) {
    SourceDiscRecord& record = m_fileRecords[order.Current()];
    if (!record.mustCache || record.done) continue;
    const std::u16string folder = u"Disc" + plat::Utf8ToUtf16(std::to_string(order.Current()));
    for (const InterfacePtr<ILayoutNode>& node : m_filesToCache) {
      const std::u16string sourcePath = ReadString(node.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
      if (sourcePath.empty() || !ReadString(node.Get(), ATTR_LONG_NAME) || node->GetBool(AttrSourceCached)) continue;
      if (!StrEqualNoCase(ReadString(node.Get(), ATTR_VOLUME_LABEL).value_or(u""), record.volumeLabel)) continue;
      const WCHAR letter = sourcePath[0];
      const bool optical = DriveTypeOf(letter) == plat::DRIVE_CDROM;
      InterfacePtr<IDevice> device;
      bool taken = false;
      if (optical) {
        m_engineRoot->GetDevice(letter, device.Put());
        if (!device || !IsSameDriveLetter(device.Get(), record.device.Get())) continue;
        taken = TakeSourceDevice(device.Get()) == BO_OK;
      }
      // Whatever happens from here on, the device is freed and its tray unlocked.
      HRESULT hr = BO_OK;
      while (!DriveHoldsLabel(letter, record.volumeLabel)) {
        if (optical) {
          device->Control(kDeviceControlUnlock);
          device->Control(kDeviceControlEject);
        }
        hr = QueryDataDisc(device.Get(), LetterText(letter), 0, record.volumeLabel);
        if (hr != BO_OK) {
          LogLevel0(u"CacheManager: QueryMedia returned failure, retval=0x%x", hr);
          break;
        }
        if (CancelRequested()) break;
        if (optical) device->Control(kDeviceControlLock);
      }
      if (hr == BO_OK && CancelRequested()) hr = BO_E_CANCELLED;
      std::u16string copyPath;
      if (hr == BO_OK) hr = MakeCopyPath(cacheFolder, folder, sourcePath, &copyPath);
      if (hr == BO_OK) hr = CacheFile(sourcePath, copyPath, cacheFolder, m_fileBytes, m_progress.Get());
      if (hr == BO_OK) {
        MarkNodeCached(node.Get(), copyPath);
        m_cacheActive = true;
      }
      if (optical) FreeSourceDevice(device.Get(), taken);
      if (hr != BO_OK) return hr;
    }
    record.done = true;
  }
  return BO_OK;
}

}  // namespace cache

#pragma once
// What the copy steps of the cache manager share: drive letters and types, the disc check by
// label, taking and freeing a source device, the order in which disc records are copied, the
// copy's path below a folder of its own, and the marks a cached layout-tree file carries.
//
// Threads: any; each call on its caller's objects.
#include <string>
#include <vector>

#include "cache/CacheManager.h"

namespace cache {

std::u16string DriveRoot(WCHAR letter);     // "X:\"
std::u16string LetterText(WCHAR letter);    // "X"
WCHAR UpperLetter(WCHAR letter);
DWORD DriveTypeOf(WCHAR letter);            // DRIVE_* of the letter's root
bool IsFloppyLetter(WCHAR letter);          // "A" or "B", either case
// The drive's volume label equals label without regard to case; an empty tray never does.
bool DriveHoldsLabel(WCHAR letter, const std::u16string& label);
// The "Disc Unique Signature" of the disc in the device; 0 without a device or a disc.
ULONG SignatureInDrive(IDevice* device);
// The low 16 bits of a source's AttrSourceDrive.
WCHAR SourceLetter(IAttributeContainer* source);

// Takes the device for reading: up to 5 tries, 100 ms apart on the installed clock; then
// locks its tray whether or not it was taken. 0 when taken.
HRESULT TakeSourceDevice(IDevice* device);
// Unlocks the tray and frees the device (when it was taken).
void FreeSourceDevice(IDevice* device, bool taken);

// The order in which disc records are copied: the discs that are in their drives now (in
// record order) from the last listed backwards, then every other record in order.
class CRecordOrder {
 public:
  CRecordOrder(std::vector<size_t> present, size_t count);
  bool Done() const { return m_current >= m_count; }
  size_t Current() const { return m_current; }
  void Next();

 private:
  std::vector<size_t> m_present;
  size_t m_count;
  size_t m_current;
};

// The copy's path of sourcePath below cacheFolder, inside the folder part (a folder of its own
// for each disc record or job, so that two discs read from one drive keep their own bytes at
// the same path); its folders are made. MakeCachePath's results.
HRESULT MakeCopyPath(const std::u16string& cacheFolder, const std::u16string& part, const std::u16string& sourcePath,
                     std::u16string* copyPath);

// Marks a layout-tree file as read from its copy: its names, the copy's path and the cached flag.
void MarkNodeCached(ILayoutNode* node, const std::u16string& copyPath);
// The copy's path of a cached node when it lies below cacheFolder; empty otherwise (a path a
// loaded project carried is never deleted).
std::u16string CachedCopyOf(IAttributeContainer* node, const std::u16string& cacheFolder);
// Whether path lies below folder (ending with "\") by parts that cannot step out of it.
bool IsInsideFolder(std::u16string_view folder, std::u16string_view path);

// --- CD tracks and audio sources (CacheAudio.cpp) ---
// "<signature>_TrackNN.wav": the signature in signed decimal, the track number in two digits.
std::u16string TrackFileName(ULONG signature, ULONG trackNumber);
// The disc's track number of a CD-track source ("Track Position Index On Disc" + 1).
ULONG SourceTrackNumber(IAttributeContainer* source);
// Reads the track of the disc in the device into a WAV file at path through the engine's disc
// track reader, which reports into progress's current entry and watches its cancel request;
// the reader leaves no file when it fails.
HRESULT ReadTrackToWave(IDevice* device, ULONG trackNumber, const std::u16string& path, IProgress* progress);
// The path the source reads now; empty when it has none.
std::u16string SourceStreamPath(ISourceStream* source);

}  // namespace cache

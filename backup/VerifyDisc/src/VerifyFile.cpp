// The disc verifier: recorders checked for the right disc and a readable file system, then the
// project's tree walked and each written file compared with its source on every ready
// recorder. Each recorder is judged on its own; a file's result is its first failure, the
// verification's result the first failure of all.
#include "verifydisc/VerifyFile.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/EngineRoot.h"
#include "runtime/ErrorReporting.h"
#include "runtime/ErrorTextService.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr char kSource[] = "VerifyDisc\\VerifyFile";
constexpr ULONG kVerifyPhase = 330;
constexpr ULONG kFirstFileRetries = 5;
constexpr DWORD kFirstFileRetryMs = 1000;
constexpr DWORD kFileSystemSwitchMs = 2000;
constexpr DWORD kMountRetryMs[] = {3000, 6000};
// File times count 100-nanosecond ticks, so dividing by this gives whole seconds. The division
// truncates: 10000000 and 19999999 both give second 1, while 9999999 gives second 0.
constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000ull;

bool IsMismatch(HRESULT code) {
  return code == BO_E_VERIFYCONTENT || code == BO_E_VERIFYSIZE || code == BO_E_VERIFYDATE;
}

// Results after which the walk goes on with the next file.
bool IsFileResult(HRESULT code) { return code == BO_OK || code == BO_E_WRITEFAILED || IsMismatch(code); }

// The code stays at the first value other than BO_OK; a later failure does not replace it and a
// later BO_OK does not clear it. Callers can therefore pass in each result without testing it.
void KeepFirst(HRESULT* first, HRESULT code) {
  if (*first == BO_OK) *first = code;
}

// An absent attribute reads as an empty string, so callers test for empty and need no separate
// missing case.
std::u16string Text(IAttributeContainer* object, ULONG id) { return ReadString(object, id).value_or(u""); }

// "R:" + "\dir" + "\" + "name": one separator between the parts whatever form the folder's
// layout path has ("", "\", "dir", "\dir\").
std::u16string JoinDiscPath(const std::u16string& folderPath, const std::u16string& name) {
  std::u16string path;
  size_t begin = 0, end = folderPath.size();
  while (begin < end && folderPath[begin] == u'\\') ++begin;
  while (end > begin && folderPath[end - 1] == u'\\') --end;
  // Only separators at the two ends are trimmed; those inside the folder path stay. "\dir\" with
  // "a.txt" gives "\dir\a.txt", while "" or "\" skips this block and gives "\a.txt".
  if (begin < end) {
    path += u'\\';
    path.append(folderPath, begin, end - begin);
  }
  path += u'\\';
  path += name;
  return path;
}

// One chunk's worth of the expected bytes: the source file from an offset, or the node's data
// stream (an enciphered file's head, cipher text and padding, as the engine wrote it).
class ExpectedBytes {
 public:
  DWORD OpenFile(const std::u16string& path, ULONGLONG offset) {
    DWORD error = m_file.Open(path);
    // For offset 0 the freshly opened file already stands at its start, so the seek is left out. A
    // failed seek is returned like a failed open.
    if (error == 0 && offset) error = m_file.Seek(static_cast<int64_t>(offset), plat::SeekOrigin::Begin);
    return error;
  }
  // The stream must not be null. It is closed before it is opened because it belongs to the node
  // and may still be open from earlier use; the result of that Close does not matter.
  HRESULT OpenStream(IDataStream* stream) {
    m_stream.Assign(stream);
    m_stream->Close();
    return m_stream->Open(0, 0, 0, 0, 0) == BO_OK ? BO_OK : BO_E_WRITEFAILED;
  }
  // Exactly size bytes, else BO_E_WRITEFAILED: a short read never compares a stale buffer.
  HRESULT Read(BYTE* buffer, ULONG size) {
    // A stream, once set, takes precedence over the file. Both branches read on from the current
    // position, so the caller has to ask for the chunks in order and without gaps.
    if (m_stream) {
      ULONG delivered = 0;
      return m_stream->Read(buffer, size, &delivered) == BO_OK && delivered == size ? BO_OK : BO_E_WRITEFAILED;
    }
    return m_file.ReadFull(buffer, size) == 0 ? BO_OK : BO_E_WRITEFAILED;
  }
  // The node's stream outlives this object, so it is closed on each way out of HandleFile, early
  // returns included.
  ~ExpectedBytes() {
    if (m_stream) m_stream->Close();
  }

 private:
  plat::FileHandle m_file;
  InterfacePtr<IDataStream> m_stream;
};

}  // namespace

// The verifier's state: what one SetupVerify prepares and Verify uses. See VerifyFile.h.
class CVerifyFileState {
 public:
  // Takes the verification's entry out of the progress object again. The index is meaningful only
  // while m_partial is set, hence the test of both pointers.
  ~CVerifyFileState() {
    if (m_progress && m_partial) m_progress->RemovePartialProgress(m_partialIndex);
  }

  HRESULT AllocateBuffers(IProgress* progress);
  HRESULT SetupVerifyFileProgress(ILayoutProject* project);
  HRESULT VerifyFile(const VerifyRequest& request);
  ULONG VerifiedBlocks() const { return m_verifiedBlocks; }

 private:
  // A recorder that passed the disc check. Whether its file is open tells if it still takes part
  // in the current file: a failure closes the handle, and the next file opens it again.
  struct Target {
    std::u16string drive;  // "R:"
    InterfacePtr<IDevice> device;
    plat::FileHandle file;
    HRESULT result = BO_OK;  // of the current file
  };

  bool Cancelled() { return m_progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED); }
  bool CanVerify(IDeviceCollection* devices);
  bool IsDeviceInErrorList(IDevice* device);
  HRESULT BuildDeviceList(IDeviceCollection* devices, HRESULT* deviceFailure);
  HRESULT CheckDataDiscInTray(IDevice* device);
  HRESULT MountTargetDisc(const std::u16string& drive, IDevice* device);
  HRESULT HandleDirectory(IFolderNode* root);
  HRESULT HandleFile(IFolderNode* folder, ILayoutNode* file);
  HRESULT CheckFileContents(ExpectedBytes& source, const std::u16string& sourcePath, const std::u16string& relative,
                            ULONGLONG size);
  HRESULT CompareFileSizeAndTime(const std::u16string& relative, ULONGLONG size);
  void FailTarget(Target& target, HRESULT code, const std::u16string& relative);
  // The entry's text is message when given, else made from the code and text.
  void AddErrorStringInProgress(HRESULT code, const std::u16string& text, IDevice* device, bool deactivate = false,
                                std::u16string message = {});
  void ReleaseTargetDevices(IDeviceCollection* devices);
  HRESULT AddNotVerified(HRESULT code, const char16_t* why);

  std::vector<BYTE> m_sourceBuffer;
  std::vector<BYTE> m_targetBuffer;
  InterfacePtr<IProgress> m_progress;
  InterfacePtr<IAttributeContainer> m_partial;
  // The position AddPartialProgress gave back, needed to remove the entry later; valid only while
  // m_partial is set.
  ULONG m_partialIndex = 0;
  // Adding to the end of a deque leaves the existing elements in place, so Target needs to be
  // neither copyable nor movable.
  std::deque<Target> m_targets;
  // True from the start of a run until the first file was tried on the recorders; only then are
  // failed opens retried.
  bool m_firstFile = false;
  // False when the file system reports one common time for its files; m_referenceTime then holds
  // that time for the whole run instead of being set anew by HandleFile for each file.
  bool m_perFileTimes = true;
  // Whether either eject setting was on at setup. The project no longer tells, because setup
  // switches both off, so ReleaseTargetDevices relies on this copy.
  bool m_ejectAfter = false;
  ULONGLONG m_referenceTime = 0;
  // Counts blocks of the source side: a chunk counts once however many recorders it is compared
  // on.
  ULONG m_verifiedBlocks = 0;
  // The attributes that hold a node's name and folder path as the disc shows them. The long forms
  // are the defaults; VerifyFile replaces them when the file system names others.
  ULONG m_nameAttribute = ATTR_LONG_NAME;
  ULONG m_pathAttribute = ATTR_LONG_LAYOUT_PATH_NAME;
  std::u16string m_label;
  const VerifyRequest* m_request = nullptr;  // not owned; set while VerifyFile runs
};

HRESULT CVerifyFileState::AllocateBuffers(IProgress* progress) {
  if (!progress) return BO_E_INVALIDARG;
  // The source buffer stands for both: they are allocated together, and the handler below empties
  // both, so a later call does not find one filled and the other missing.
  if (m_sourceBuffer.empty()) {
    try {
      m_sourceBuffer.resize(kVerifyChunkBytes);
      m_targetBuffer.resize(kVerifyChunkBytes);
    } catch (const std::bad_alloc&) {
      m_sourceBuffer = {};
      m_targetBuffer = {};
      return BO_E_OUTOFMEMORY;
    }
  }
  // A new entry each time; the one of an earlier setup goes.
  if (m_progress && m_partial) m_progress->RemovePartialProgress(m_partialIndex);
  // Cleared before the new entry is requested. If the request fails, the destructor and the next
  // setup then do not remove an index that is already gone.
  m_partial = nullptr;
  m_progress.Assign(progress);
  // The position goes in as the current count, which asks for a place at the end, and is read back
  // afterwards because the call takes it by pointer and may change it.
  ULONG position = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  HRESULT hr = progress->AddPartialProgress(&position, m_partial.Put());
  if (hr != BO_OK) return hr;
  if (!m_partial) return BO_E_OUTOFMEMORY;
  m_partialIndex = position;
  return BO_OK;
}

HRESULT CVerifyFileState::SetupVerifyFileProgress(ILayoutProject* project) {
  m_ejectAfter = project->GetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_RELEASE) ||
                 project->GetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_OPERATIONS);
  if (m_ejectAfter) {
    project->SetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_RELEASE, false);
    project->SetBool(ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_OPERATIONS, false);
  }
  m_verifiedBlocks = 0;
  ULONG total = project->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS);
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IAttributeContainer> fileSystem;
  // If one of these steps fails, the total stays as the project gave it, with no overhead taken
  // off; this is not an error, since the total only scales the progress.
  if (engine.QueryFrom(project) == BO_OK && engine->GetEngineObject(object.Put()) == BO_OK &&
      fileSystem.QueryFrom(object) == BO_OK) {
    // The engine's data project keeps its size on its file system.
    if (total == 0) total = fileSystem->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS);
    ULONG overhead = fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT);
    // The values are unsigned, so the comparison keeps the difference from wrapping. A total of
    // 1000 with an overhead of 150 gives 850; a total of 100 with the same overhead gives 0.
    total = total > overhead ? total - overhead : 0;
  }
  m_partial->SetLong(ATTR_LENGTH_IN_BLOCKS, total);
  m_partial->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, 0);
  LogLevel2(u"Verify File: SetupVerifyFileProgress() total size to verify %x", total);
  return BO_OK;
}

// Picks the text in three steps: the caller's message, then for a mismatch the message text with
// the path filled in, and else a general text made from the code. The general text also serves
// when the message text cannot be loaded. If no entry can be added, nothing is reported and the
// progress stays active even when deactivate is set.
void CVerifyFileState::AddErrorStringInProgress(HRESULT code, const std::u16string& text, IDevice* device,
                                                bool deactivate, std::u16string message) {
  InterfacePtr<IAttributeContainer> entry;
  if (m_progress->AddError(code, entry.Put()) != BO_OK || !entry) return;
  if (message.empty() && IsMismatch(code)) {
    ULONG id = code == BO_E_VERIFYCONTENT ? kMsgVerifyContentMismatch
               : code == BO_E_VERIFYSIZE  ? kMsgVerifySizeMismatch
                                          : kMsgVerifyDateMismatch;
    std::u16string format;
    if (GetMessageText(id, &format) == BO_OK) FormatWString(message, format, text.c_str());
  }
  if (message.empty()) {
    message = u"Verify File: " + ErrorEntryText(code, nullptr);
    if (!text.empty()) message += u" " + text;
  }
  LogLevel2(u"Verify File: AddErrorStringInProgress() %s", message.c_str());
  entry->SetString(ATTR_ERROR_STRING, message.c_str());
  if (!text.empty()) entry->SetString(ATTR_LONG_PATH_NAME, text.c_str());
  // Source-side failures pass no device, so their entries name no recorder. CanVerify and
  // IsDeviceInErrorList both read entries by this distinction.
  if (device) entry->AddInterface(IDevice::kIid, device, false);
  if (deactivate) m_progress->SetActive(0);
}

// Reports a verification that compared nothing. It hands the code back, so that a caller can
// report and return in one statement, and names neither a path nor a recorder.
HRESULT CVerifyFileState::AddNotVerified(HRESULT code, const char16_t* why) {
  InterfacePtr<IAttributeContainer> entry;
  if (m_progress->AddError(code, entry.Put()) == BO_OK && entry) {
    std::u16string message = std::u16string(u"Verify File: the disc was not verified: ") + why;
    LogLevel2(u"Verify File: AddErrorStringInProgress() %s", message.c_str());
    entry->SetString(ATTR_ERROR_STRING, message.c_str());
  }
  return code;
}

// Walks the entries until the progress object has no more. Entries without a device are passed
// over here; judging those is CanVerify's task.
bool CVerifyFileState::IsDeviceInErrorList(IDevice* device) {
  std::u16string letter = Text(device, ATTR_DRIVE_LETTER);
  for (ULONG i = 0;; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (m_progress->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) return false;
    InterfacePtr<IDevice> named;
    if (entry->GetInterface(IDevice::kIid, 0, named.PutVoid()) != BO_OK || !named) continue;
    // The same recorder may be represented by another object, so an equal drive letter counts too.
    // An empty letter does not match, or two devices without letters would be taken for one.
    if (named.Get() == device || (!letter.empty() && Text(named.Get(), ATTR_DRIVE_LETTER) == letter)) return true;
  }
}

// Decides whether the errors of the write still leave something to verify. With a single recorder
// one error is enough to stop. With two recorders and one error that names S:, the answer is yes,
// and BuildDeviceList then skips S: and checks R:.
bool CVerifyFileState::CanVerify(IDeviceCollection* devices) {
  ULONG errors = m_progress->GetLong(ATTR_ERROR_COUNT);
  if (errors == 0) return true;
  if (devices->GetLong(ATTR_DEVICE_COUNT) == 1) return false;
  // An error that names no recorder concerns the whole write.
  for (ULONG i = 0; i < errors; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (m_progress->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) continue;
    InterfacePtr<IDevice> named;
    if (entry->GetInterface(IDevice::kIid, 0, named.PutVoid()) != BO_OK || !named) return false;
  }
  return true;
}

// Repeats the check until the right disc is in, another failure occurs or the question is not
// accepted. The caller has to lock the device before the first pass.
HRESULT CVerifyFileState::CheckDataDiscInTray(IDevice* device) {
  for (bool again = false;; again = true) {
    // The wrong-disc branch unlocked the device to let the disc out, so each further pass locks it
    // again before looking at the new disc.
    if (again) device->Control(kDeviceControlLock);
    HRESULT r = CheckMediaInTray(device, false, m_label, 0, m_progress.Get());
    if (r == BO_OK) {
      LogLevel2(u"Verify File: CheckDataDiscInTray() get disc %s", m_label.c_str());
      return BO_OK;
    }
    // Only a wrong disc can be cured by asking for another; other failures go back to
    // BuildDeviceList, which reports them for this recorder.
    if (r != BO_E_WRONGDISC) return r;
    if (device->Control(kDeviceControlUnlock) == BO_OK) device->Control(kDeviceControlEject);
    LogLevel2(u"Verify File: CheckMediaInTray() eject disc %s %x", m_label.c_str(), BO_E_WRONGDISC);
    // Only an answer that a disc was inserted checks again; a cancel, a refusal or nobody to
    // ask ends the recorder's verification.
    if (!m_request->layout) return BO_E_CANCELLED;
    InterfacePtr<CAttributeContainerConcreate> query;
    if (MakeObject<CAttributeContainerConcreate>(query.Put()) != BO_OK) return BO_E_OUTOFMEMORY;
    query->AddInterface(IDevice::kIid, device, false);
    query->SetString(ATTR_VOLUME_LABEL, m_label.c_str());
    query->SetLong(AttrCallbackSubtype, kVerifyDiscQuerySubtype);
    query->SetLong(AttrQueryType, kVerifyDiscQueryType);
    HRESULT answer = m_request->layout->QueryCallback(m_request->sender, query.Get());
    // The answer comes back in the query object itself, so both a successful call and the accepted
    // flag are required.
    if (answer != BO_OK || !query->GetBool(AttrCallbackAccepted)) return BO_E_CANCELLED;
    LogLevel2(u"Verify File: CheckMediaInTray() callback for disc %s %d", m_label.c_str(), BO_E_WRONGDISC);
  }
}

// Tests whether the disc's files can be reached by opening one of them. BO_E_WRITEFAILED means the
// open failed and the device's file system option was switched off and on, so another try makes
// sense. BO_E_BUSY means the project's tree could not be had, which a retry would not change.
HRESULT CVerifyFileState::MountTargetDisc(const std::u16string& drive, IDevice* device) {
  // The first written file, folders visited last in, first out.
  std::vector<InterfacePtr<IFolderNode>> folders;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  if (engine.QueryFrom(m_request->project) != BO_OK || engine->GetEngineObject(object.Put()) != BO_OK ||
      fileSystem.QueryFrom(object) != BO_OK || fileSystem->GetRootFolder(root.Put()) != BO_OK)
    return BO_E_BUSY;
  folders.push_back(root);
  std::u16string probe;
  // Uses the same order as HandleDirectory, so the file probed here is normally the first one
  // compared later.
  while (!folders.empty() && probe.empty()) {
    InterfacePtr<IFolderNode> folder = std::move(folders.back());
    folders.pop_back();
    ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> child;
      if (folder->GetChild(i, child.Put()) != BO_OK || !child) {
        LogLevel2(u"Verify File: MountTargetDisc() pCurrentNode == NULL !!!");
        continue;
      }
      InterfacePtr<IFolderNode> sub;
      if (child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK) {
        folders.push_back(sub);
        continue;
      }
      if (child->GetBool(ATTR_FILE_IS_IMPORTED) || child->GetBool(ATTR_NODE_IS_TEMPORARILY_DELETED)) continue;
      probe = drive + JoinDiscPath(Text(folder.Get(), m_pathAttribute), Text(child.Get(), m_nameAttribute));
      break;
    }
  }
  // A project without a file to compare gives nothing to probe, which counts as mounted.
  if (probe.empty()) return BO_OK;
  plat::FileHandle file;
  if (file.Open(probe) == 0) {
    LogLevel2(u"Verify File: MountTargetDisc() dest %s mount OK", probe.c_str());
    return BO_OK;
  }
  LogLevel2(u"Verify File: MountTargetDisc() cannot mount %s, disable/enable FS", probe.c_str());
  device->SetOption(kDeviceOptionFileSystem, 0, 0);
  // Gives the system time to act on the switch-off before the option is switched on again.
  plat::Sleep(kFileSystemSwitchMs);
  device->SetOption(kDeviceOptionFileSystem, 0, 1);
  return BO_E_WRITEFAILED;
}

// Fills m_targets with the recorders that hold the right disc. A recorder that fails the check
// gets an error entry and is left out, its code going to deviceFailure, while the loop goes on.
// The return value is other than BO_OK only for what ends the whole run: a cancel, a device that
// cannot be had or lack of memory.
HRESULT CVerifyFileState::BuildDeviceList(IDeviceCollection* devices, HRESULT* deviceFailure) {
  ULONG count = devices->GetLong(ATTR_DEVICE_COUNT);
  // Read once before the loop, so it tells about errors that were there before this run added its
  // own.
  bool errors = m_progress->GetLong(ATTR_ERROR_COUNT) != 0;
  for (ULONG i = 0; i < count; ++i) {
    if (Cancelled()) return BO_E_CANCELLED;
    InterfacePtr<IDevice> device;
    HRESULT hr = devices->GetItem(i, device.Put());
    if (hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
    if (!device) return BO_E_BUSY;
    std::u16string drive = Text(device.Get(), ATTR_DRIVE_LETTER) + u":";
    // This recorder already has its error from the write; it is skipped without a new entry and
    // without touching deviceFailure.
    if (errors && IsDeviceInErrorList(device.Get())) {
      LogLevel2(u"Verify File: BuildDeviceList() skip device%s", drive.c_str());
      continue;
    }
    device->Control(kDeviceControlLock);
    HRESULT r = CheckDataDiscInTray(device.Get());
    LogLevel2(u"Verify File: BuildDeviceList() %s CheckDataDiscInTray() return %d", drive.c_str(), r);
    // Checked again because the disc check may have waited a long time for an answer.
    if (Cancelled()) return BO_E_CANCELLED;
    if (r == BO_OK) {
      // The file system gets two more chances after a failed probe, then the files are tried.
      HRESULT mounted = MountTargetDisc(drive, device.Get());
      LogLevel2(u"Verify File: MountTargetDisc() return=%x", mounted);
      for (DWORD wait : kMountRetryMs) {
        if (mounted != BO_E_WRITEFAILED) break;
        LogLevel2(u"Verify File: MountTargetDisc() failed, retry after %d Sec", wait / 1000);
        plat::Sleep(wait);
        // The tree is probed again only after the first wait of 3 seconds. If that fails too, the
        // 6-second wait follows without a probe, and the recorder joins the targets anyway;
        // CheckFileContents then finds out by opening the files.
        if (wait == kMountRetryMs[0]) mounted = MountTargetDisc(drive, device.Get());
      }
      try {
        Target& target = m_targets.emplace_back();
        target.drive = drive;
        target.device = device;
      } catch (const std::bad_alloc&) {
        AddErrorStringInProgress(BO_E_OUTOFMEMORY, {}, nullptr, true);
        return BO_E_OUTOFMEMORY;
      }
      continue;
    }
    // A recorder without the right disc is not verified: its failure stays the result
    // unless a file fails.
    if (r == BO_E_CANCELLED) {
      std::u16string why = u"Verify File: " + drive + u" does not hold the written disc \"" + m_label + u"\"";
      AddErrorStringInProgress(r, drive, device.Get(), false, why);
    } else {
      AddErrorStringInProgress(r, drive, device.Get());
    }
    KeepFirst(deviceFailure, r);
  }
  return BO_OK;
}

// Closing the file is what takes the recorder out of the rest of this file, since the compare
// loops skip closed handles. The other recorders go on.
void CVerifyFileState::FailTarget(Target& target, HRESULT code, const std::u16string& relative) {
  target.result = code;
  AddErrorStringInProgress(code, target.drive + relative, target.device.Get());
  target.file.Close();
}

// Checks the open targets before any contents are read. A wrong size or time closes that target's
// file, so a file gets one error per recorder and its contents are not compared after such a
// mismatch.
HRESULT CVerifyFileState::CompareFileSizeAndTime(const std::u16string& relative, ULONGLONG size) {
  HRESULT first = BO_OK;
  ULONGLONG referenceSeconds = m_referenceTime / kFileTimeTicksPerSecond;
  for (Target& target : m_targets) {
    if (!target.file.IsOpen()) continue;
    uint64_t targetSize = 0;
    plat::FileTimes times;
    HRESULT code = BO_OK;
    if (target.file.GetSize(&targetSize) != 0) {
      code = BO_E_WRITEFAILED;
    } else if (targetSize != size) {
      // A reference time or disc time of zero means the time is unknown. That is reported as a
      // failure and not as a date mismatch, since there is nothing to compare.
      code = BO_E_VERIFYSIZE;
    } else if (target.file.GetTimes(&times) != 0 || times.lastWrite == 0 || m_referenceTime == 0) {
      code = BO_E_WRITEFAILED;
    } else if (times.lastWrite / kFileTimeTicksPerSecond != referenceSeconds) {
      // Both are UTC; seconds compared, milliseconds not.
      code = BO_E_VERIFYDATE;
    }
    if (code != BO_OK) {
      FailTarget(target, code, relative);
      KeepFirst(&first, code);
    }
  }
  return first;
}

// Opens the file on each target, compares sizes and times, then reads the source once per chunk
// and compares that chunk with each target still open. All target files are closed again on every
// return, so that the discs can be ejected afterwards.
HRESULT CVerifyFileState::CheckFileContents(ExpectedBytes& source, const std::u16string& sourcePath,
                                           const std::u16string& relative, ULONGLONG size) {
  HRESULT first = BO_OK;
  bool anyOpen = false;
  for (Target& target : m_targets) {
    target.result = BO_OK;
    std::u16string path = target.drive + relative;
    DWORD error = target.file.Open(path);
    // A freshly written disc may need time before its files open. The first file gets up to five
    // more tries, one second apart, on each recorder; later files get a single try.
    for (ULONG attempt = 1; error != 0 && m_firstFile && attempt <= kFirstFileRetries; ++attempt) {
      plat::Sleep(kFirstFileRetryMs);
      LogLevel2(u"Verify File: CheckFileContents() fail 1st file-%s err=%x try-%d", path.c_str(), error, attempt);
      error = target.file.Open(path);
    }
    if (error != 0) {
      LogLevel2(u"Verify File: CheckFileContents() cannot open %s, err=%x", path.c_str(), error);
      target.result = BO_E_WRITEFAILED;
      AddErrorStringInProgress(BO_E_WRITEFAILED, path, target.device.Get());
      KeepFirst(&first, BO_E_WRITEFAILED);
      continue;
    }
    anyOpen = true;
  }
  // Cleared only after the loop, so that each recorder gets its retries and not just the first
  // one.
  m_firstFile = false;
  if (!anyOpen) return first;

  KeepFirst(&first, CompareFileSizeAndTime(relative, size));
  ULONGLONG left = size;
  while (left > 0) {
    bool open = false;
    for (Target& target : m_targets) open = open || target.file.IsOpen();
    // Once no recorder is left in the comparison, reading the rest of a large source would serve
    // nothing.
    if (!open) break;
    // The last chunk holds what remains: 300000 bytes are compared as 131072, 131072 and 37856. An
    // empty file does not enter the loop and is judged by its size and time alone.
    ULONG chunk = left < kVerifyChunkBytes ? static_cast<ULONG>(left) : kVerifyChunkBytes;
    HRESULT read = source.Read(m_sourceBuffer.data(), chunk);
    // Rounds up to whole blocks, so a last chunk of a single byte still counts as one block.
    m_verifiedBlocks += (chunk + kDataBlockBytes - 1) / kDataBlockBytes;
    m_partial->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, m_verifiedBlocks);
    if (read != BO_OK) {
      // The source changed or cannot be read: nothing to compare the rest with.
      AddErrorStringInProgress(BO_E_WRITEFAILED, sourcePath, nullptr);
      for (Target& target : m_targets) target.file.Close();
      return first != BO_OK ? first : BO_E_WRITEFAILED;
    }
    for (Target& target : m_targets) {
      if (!target.file.IsOpen()) continue;
      // Checked before each target's read, so a cancel takes effect within one chunk. The cancel
      // code replaces an earlier mismatch of this file, because HandleDirectory must see it to
      // stop the walk.
      if (Cancelled()) {
        for (Target& each : m_targets) each.file.Close();
        return BO_E_CANCELLED;
      }
      AddFileNameStringInProgress(target.drive + relative, m_progress.Get());
      if (target.file.ReadFull(m_targetBuffer.data(), chunk) != 0) {
        FailTarget(target, BO_E_WRITEFAILED, relative);
        KeepFirst(&first, BO_E_WRITEFAILED);
      } else if (std::memcmp(m_sourceBuffer.data(), m_targetBuffer.data(), chunk) != 0) {
        FailTarget(target, BO_E_VERIFYCONTENT, relative);
        KeepFirst(&first, BO_E_VERIFYCONTENT);
      }
    }
    left -= chunk;
  }
  LogLevel2(u"Verify File: CheckFileContents() verified size %x", m_verifiedBlocks);
  for (Target& target : m_targets) target.file.Close();
  return first;
}

// Opens the expected bytes, settles the reference time and the expected size, and hands over to
// CheckFileContents. Failures on the source side are reported once, without a recorder, and the
// walk goes on with the next file.
HRESULT CVerifyFileState::HandleFile(IFolderNode* folder, ILayoutNode* file) {
  std::u16string sourcePath = Text(file, ATTR_LONG_PATH_NAME);
  void* streamPointer = nullptr;
  // The pointer stays null when the node has no stream, and that alone chooses between stream and
  // source file below.
  file->GetPtr(ATTR_DATA_STREAM_POINTER, &streamPointer);
  auto* stream = static_cast<IDataStream*>(streamPointer);
  bool fragment = file->GetLong(ATTR_FILE_FRAGMENT_NUMBER) != 0;

  ExpectedBytes expected;
  plat::FileInfo info;
  // Also done for a node with a stream: its source must still exist, because the time is normally
  // taken from there.
  DWORD error = plat::GetFileInfoW(sourcePath, &info);
  if (error == 0 && info.isFolder) error = plat::ERROR_DIRECTORY;
  if (error == 0) {
    // A fragment's bytes start at its address; a stream covers its range from its start.
    ULONGLONG offset = fragment && !stream ? ULONGLONG{file->GetLong(ATTR_ADDRESS_IN_BLOCKS)} * kDataBlockBytes : 0;
    error = stream ? (expected.OpenStream(stream) == BO_OK ? 0 : plat::ERROR_READ_FAULT) : expected.OpenFile(sourcePath, offset);
  }
  if (error != 0) {
    LogLevel2(u"Verify File: CreateFile() %s err=%d", sourcePath.c_str(), error);
    AddErrorStringInProgress(BO_E_WRITEFAILED, sourcePath, nullptr);
    return BO_E_WRITEFAILED;
  }
  LogLevel2(u"Verify File: HandleDirectory() get source %s %d", sourcePath.c_str(), 1);
  if (m_perFileTimes) {
    // A cached source's copy has its own time; the node keeps the original's.
    m_referenceTime = file->GetBool(AttrSourceCached) ? file->GetLongLong(ATTR_FILETIME_64_BIT) : info.times.lastWrite;
    if (m_referenceTime == 0) {
      LogLevel2(u"Verify File: GetFileTime() failed for source %s", sourcePath.c_str());
      AddErrorStringInProgress(BO_E_WRITEFAILED, sourcePath, nullptr);
      return BO_E_WRITEFAILED;
    }
  }
  std::u16string relative = JoinDiscPath(Text(folder, m_pathAttribute), Text(file, m_nameAttribute));
  // What the disc holds: a stream's or a fragment's length as the node gives it, else the
  // source's size.
  ULONGLONG size = stream || fragment ? file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT) : info.size;
  return CheckFileContents(expected, sourcePath, relative, size);
}

// Walks the tree with its own stack instead of recursion, so deep folders do not use up the call
// stack. The files of a folder are compared while its subfolders wait on the stack.
HRESULT CVerifyFileState::HandleDirectory(IFolderNode* root) {
  HRESULT first = BO_OK;
  std::vector<InterfacePtr<IFolderNode>> folders;
  folders.emplace_back().Assign(root);
  while (!folders.empty()) {
    InterfacePtr<IFolderNode> folder = std::move(folders.back());
    folders.pop_back();
    if (!folder) return BO_E_BUSY;
    ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> child;
      if (folder->GetChild(i, child.Put()) != BO_OK || !child) {
        // A missing child means the tree cannot be walked completely, so the progress is set
        // inactive and the walk ends, unlike a file's failure, which lets it go on.
        AddErrorStringInProgress(BO_E_OUTOFMEMORY, {}, nullptr, true);
        return BO_E_OUTOFMEMORY;
      }
      InterfacePtr<IFolderNode> sub;
      if (child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK) {
        folders.push_back(sub);
        continue;
      }
      if (child->GetBool(ATTR_FILE_IS_IMPORTED) || child->GetBool(ATTR_NODE_IS_TEMPORARILY_DELETED)) continue;
      HRESULT hr = HandleFile(folder.Get(), child.Get());
      // Mismatches and unreadable files are remembered and passed over; other codes, such as a
      // cancel, end the walk at once and are returned in place of an earlier file failure.
      if (!IsFileResult(hr)) return hr;
      KeepFirst(&first, hr);
    }
  }
  return first;
}

// Goes through the device collection and not m_targets, because BuildDeviceList also locked
// recorders that did not become targets. A recorder is ejected only if it could be unlocked.
void CVerifyFileState::ReleaseTargetDevices(IDeviceCollection* devices) {
  ULONG count = devices->GetLong(ATTR_DEVICE_COUNT);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IDevice> device;
    if (devices->GetItem(i, device.Put()) != BO_OK || !device) {
      LogCheckFailure(kSource);
      break;
    }
    if (device->Control(kDeviceControlUnlock) == BO_OK && m_ejectAfter) device->Control(kDeviceControlEject);
  }
  m_targets.clear();
}

// Checks first whether a verification may run, then collects the recorders, walks the tree and
// releases the devices. From the point where the engine root's option is switched off there is no
// return before the end, so failures are kept in result; a new early return there would skip the
// release and leave the option off.
HRESULT CVerifyFileState::VerifyFile(const VerifyRequest& request) {
  InterfacePtr<IDeviceCollection> devices;
  HRESULT hr = request.project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr != BO_OK || !devices) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_BUSY;
  }
  // A setup that failed can leave a state without a partial entry, so the existence of the state
  // alone is not enough.
  if (!m_progress || !m_partial) return BO_E_NOTFOUND;
  m_request = &request;
  m_targets.clear();
  m_verifiedBlocks = 0;
  m_partial->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, 0);
  if (request.ownWriter) {
    return AddNotVerified(BO_E_NOTIMPLEMENTED,
                          u"its files were written by the system's own writer (compressed or hard-disk projects)");
  }
  if (!CanVerify(devices.Get())) return AddNotVerified(BO_E_CANCELLED, u"the write reported errors");

  m_firstFile = true;
  m_progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, m_partial->GetLong(ATTR_POSITION_INDEX));
  m_progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kVerifyPhase);
  InterfacePtr<IEngineRoot> engineRoot;
  if (GetEngineRoot(engineRoot.Put()) == BO_OK && engineRoot) engineRoot->SetOption(kRootOptionVerification, 0, 0);

  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  hr = engine.QueryFrom(request.project);
  if (hr == BO_OK) hr = engine->GetEngineObject(object.Put());
  if (hr == BO_OK) hr = fileSystem.QueryFrom(object);
  if (hr == BO_OK) hr = fileSystem->GetRootFolder(root.Put());
  HRESULT result = hr;
  // If the tree cannot be reached, the whole comparison is skipped, but the release and the final
  // progress below still take place.
  if (hr == BO_OK) {
    BOOL sameTime = 0;
    ULONGLONG time = 0;
    // Without a reliable common time each file is compared with its own time instead.
    if (fileSystem->GetCommonFileTime(&sameTime, &time) != BO_OK) sameTime = 0;
    m_perFileTimes = !sameTime;
    m_referenceTime = sameTime ? time : 0;
    // An id of 0 means that the file system names no attribute, and the current one stays in use.
    if (ULONG id = fileSystem->GetLong(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME)) m_nameAttribute = id;
    if (ULONG id = fileSystem->GetLong(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_LAYOUT_PATH_NAME)) m_pathAttribute = id;
    // Must be read before BuildDeviceList, which recognizes the right disc by this label.
    m_label = Text(fileSystem.Get(), ATTR_VOLUME_LABEL);

    HRESULT deviceFailure = BO_OK;
    result = BuildDeviceList(devices.Get(), &deviceFailure);
    if (result == BO_OK && m_targets.empty()) {
      result = AddNotVerified(BO_E_CANCELLED, u"no recorder holds the written disc");
    } else if (result == BO_OK) {
      result = HandleDirectory(root.Get());
      // A file failure takes precedence over a recorder that was left out. If all files match on
      // R: but S: holds another disc, the result is BO_E_CANCELLED.
      if (result == BO_OK) result = deviceFailure;
    }
  }
  ReleaseTargetDevices(devices.Get());
  if (engineRoot) engineRoot->SetOption(kRootOptionVerification, 0, 1);
  // Fills the partial progress to its total whatever was counted, also after a failure or cancel,
  // since the counted blocks need not add up to the total set at setup.
  m_partial->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, m_partial->GetLong(ATTR_LENGTH_IN_BLOCKS));
  m_request = nullptr;
  return result;
}

CDiscVerifier::CDiscVerifier() = default;
// Defined here, where CVerifyFileState is complete: the unique_ptr has to delete it, and the
// header only declares the class.
CDiscVerifier::~CDiscVerifier() = default;

HRESULT CDiscVerifier::SetupVerify(ILayoutProject* project, IProgress* progress) {
  if (!project || !progress) return BO_E_INVALIDARG;
  // The state is kept between calls, so a further setup reuses the compare buffers and replaces
  // only the progress entry and the totals.
  if (!m_state) {
    try {
      m_state = std::make_unique<CVerifyFileState>();
    } catch (const std::bad_alloc&) {
      return BO_E_OUTOFMEMORY;
    }
  }
  LogLevel2(u"Verify File: set up progress");
  HRESULT hr = m_state->AllocateBuffers(progress);
  if (hr != BO_OK) return hr;
  return m_state->SetupVerifyFileProgress(project);
}

HRESULT CDiscVerifier::Verify(const VerifyRequest& request) {
  if (!request.project) return BO_E_INVALIDARG;
  if (!m_state) return BO_E_NOTFOUND;
  return m_state->VerifyFile(request);
}

ULONG CDiscVerifier::VerifiedBlocks() const { return m_state ? m_state->VerifiedBlocks() : 0; }

#pragma once
// Disc verification: after a data project was written, every recorder of the project's device
// collection that holds the disc is read back through the file API and compared, file by file,
// with the project's sources: size, modification time (UTC, to the second) and contents.
// Mismatches become error entries of the project's progress object with a readable text, the
// disc path in "Long Path Name" and the recorder's device as the entry's IDevice.
//
// Use: SetupVerify before the write (it switches the eject settings off, so that the written
// disc stays in the recorder, and sets the total of the verification's partial progress),
// Verify after it, while the recorders still hold the disc (they are ejected at the end when
// the eject settings were on).
//
// Threads: the caller's. Verify blocks it for the whole verification, including its waits
// (retries of the first file, the file-system switch and the mount probes), which run on the
// installed clock (platform/Clock.h). A CDiscVerifier serves one caller at a time.
//
// Results: 0 every file of every ready recorder matched; the first failure otherwise:
// BO_E_VERIFYCONTENT, BO_E_VERIFYSIZE, BO_E_VERIFYDATE, BO_E_WRITEFAILED (a file that could not be
// opened, read or timed, or a read shorter than asked), BO_E_CANCELLED (cancelled, no
// recorder with the right disc, or a verification that may not run), BO_E_NOTIMPLEMENTED (a disc
// the system's own writer wrote: compressed or hard-disk projects), BO_E_NOTFOUND (no
// SetupVerify), BO_E_OUTOFMEMORY, BO_E_BUSY (a missing device or folder entry), engine codes.
#include <memory>

#include "engine/EngineDevices.h"
#include "engine/EngineProject.h"
#include "runtime/QueryCallback.h"

// The query a wrong disc raises: callback type and subtype of the disc request.
constexpr ULONG kVerifyDiscQueryType = 5000;
constexpr ULONG kVerifyDiscQuerySubtype = 5;

// The size of one compared chunk.
constexpr ULONG kVerifyChunkBytes = 131072;

struct VerifyRequest {
  ILayoutProject* project = nullptr;  // the written per-disc project; not owned
  // Asked for the right disc when a recorder holds another one (type kVerifyDiscQueryType,
  // the device as IDevice, "Volume Label", AttrCallbackSubtype kVerifyDiscQuerySubtype);
  // AttrCallbackAccepted TRUE in the answer means a disc was inserted. Null: nobody answers,
  // the recorder is not verified. Not owned.
  IQueryCallback* layout = nullptr;
  IBoUnknown* sender = nullptr;  // the sender of those queries; not owned
  // The disc was written by the system's own writer (compressed files, hard-disk target):
  // its tree does not describe the disc's bytes, so the disc cannot be verified.
  bool ownWriter = false;
};

class CVerifyFileState;

class CDiscVerifier {
 public:
  CDiscVerifier();
  ~CDiscVerifier();
  CDiscVerifier(const CDiscVerifier&) = delete;
  CDiscVerifier& operator=(const CDiscVerifier&) = delete;

  // Makes the state on the first call (the compare buffers), adds a partial-progress entry to
  // progress on every call, switches the project's eject settings off (remembering them) and
  // sets the entry's total to the project's size less its file system's overhead.
  HRESULT SetupVerify(ILayoutProject* project, IProgress* progress);
  // The whole verification of the request's project.
  HRESULT Verify(const VerifyRequest& request);

  // The blocks compared by the last Verify.
  ULONG VerifiedBlocks() const;

 private:
  std::unique_ptr<CVerifyFileState> m_state;
};

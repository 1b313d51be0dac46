#pragma once
// SessionImage: one data session being written onto the medium of a virtual recorder.
//
// The medium's data sessions live in one ISO image in the recorder's folder (the state file's
// "data="), each block at its disc address. A first session is written under a new name that
// the state file takes on at the commit; a later session is written into the image past the
// last committed session. The commit syncs data and directories, then copies the session's
// volume descriptors to block 16 (so ordinary ISO readers see the newest tree), syncs again,
// and replaces the state file last. Whatever stops a write before that leaves the medium as it
// was: the next session begins by putting block 16 back to the last committed session and
// cutting off what an interrupted write left.
//
// Threads: one at a time (the writing operation); the object owns its file handle.
#include <memory>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Types.h"
#include "platform/Volumes.h"

class SessionImage {
 public:
  ~SessionImage();  // abandons a session that was not committed
  SessionImage(const SessionImage&) = delete;
  SessionImage& operator=(const SessionImage&) = delete;

  // The writable medium of the recorder at letter, for a new session starting at expectedStart
  // (0xFFFFFFFF: wherever the medium's free space begins). No medium: ENGINE_E_SENSE_NO_MEDIUM; a real drive
  // or another drive: ENGINE_E_WRITE_UNAVAILABLE; a closed medium or one whose image the recorder did not
  // write: ENGINE_E_MEDIUM_NOT_WRITABLE; another start than expected (the medium changed): ENGINE_E_SENSE_MEDIUM_CHANGED.
  static HRESULT Begin(char16_t letter, DWORD expectedStart, std::unique_ptr<SessionImage>* out);
  // Begin's checks of the recorder and its medium, with nothing written: 0 when a new session
  // can be written onto the medium, else Begin's refusal.
  static HRESULT CheckWritable(char16_t letter);

  DWORD Start() const { return m_start; }
  DWORD Capacity() const { return m_medium.capacityBlocks; }
  const plat::MediumInfo& Medium() const { return m_medium; }

  // count blocks at a disc address of this session; ENGINE_E_WRITE_FAILED when the image refuses them.
  HRESULT Write(DWORD address, const void* data, size_t count);
  // The file-system blocks at the session's start, then the commit described above: the new
  // track runs from Start() to end; close makes the medium closed, else appendable.
  HRESULT WriteFileSystem(const std::vector<uint8_t>& blocks);
  HRESULT Commit(DWORD end, const std::u16string& label, bool close);
  bool Committed() const { return m_committed; }

 private:
  SessionImage() = default;
  void Abandon();

  std::string m_folder;
  plat::MediumInfo m_medium;
  std::u16string m_image;  // the image written to
  bool m_newImage = false;  // a first session: m_image is the temporary name
  plat::FileHandle m_file;
  DWORD m_start = 0;
  std::vector<uint8_t> m_descriptors;  // the session's three descriptor blocks
  bool m_committed = false;
};

// The block-16 copy of the newest committed data session of a medium's image is put back,
// and the image cut to that session's end. false when the image cannot be repaired.
bool RestoreCommittedImage(plat::FileHandle& file, const plat::MediumInfo& medium);

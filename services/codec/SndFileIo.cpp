/*
 * Lets libsndfile reach a file through a plat::FileHandle. The callbacks turn a request of the
 * library into a call on the handle passed as user data, and turn the platform's error codes into
 * the values libsndfile expects back. The file position lives in the handle, so nothing is kept
 * here between calls.
 */
#include "SndFileIo.h"

namespace {

plat::FileHandle& HandleOf(void* user) { return *static_cast<plat::FileHandle*>(user); }

sf_count_t Length(void* user) {
  uint64_t size = 0;
  return HandleOf(user).GetSize(&size) == 0 ? static_cast<sf_count_t>(size) : -1;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  const plat::SeekOrigin origin = whence == SEEK_SET   ? plat::SeekOrigin::Begin
                                  : whence == SEEK_CUR ? plat::SeekOrigin::Current
                                                       : plat::SeekOrigin::End;
  uint64_t position = 0;
  return HandleOf(user).Seek(offset, origin, &position) == 0 ? static_cast<sf_count_t>(position) : -1;
}

// Fills the buffer but at the end of the file, as libsndfile expects of a read.
sf_count_t Read(void* buffer, sf_count_t count, void* user) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  sf_count_t done = 0;
  // One platform read may give less than asked, so the loop goes on until count bytes are there or
  // a read fails or gives 0 bytes. Bytes that arrived before a failure are still reported.
  while (done < count) {
    size_t got = 0;
    if (HandleOf(user).Read(bytes + done, static_cast<size_t>(count - done), &got) != 0 || got == 0) break;
    done += static_cast<sf_count_t>(got);
  }
  return done;
}

sf_count_t Write(const void* data, sf_count_t count, void* user) {
  return HandleOf(user).Write(data, static_cast<size_t>(count)) == 0 ? count : 0;
}

sf_count_t Tell(void* user) { return static_cast<sf_count_t>(HandleOf(user).Position()); }

}  // namespace

SF_VIRTUAL_IO* FileHandleIo() {
  // The order is that of the fields of SF_VIRTUAL_IO: length, seek, read, write, tell. One table
  // serves all files, as it holds function pointers only.
  static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  return &io;
}

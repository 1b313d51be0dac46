#pragma once
// The restore side of written discs and backup targets, from the formats alone: a volume's
// files as the platform's readers serve them, its project files deciphered (the writers'
// AES-128M stream or a whole enciphered file of either provider, through the reference cipher
// and the RC4 oracle), the disguised names resolved through the volume's own layout file,
// every file's stream decoded (zlib, AES-128M) and the parts of split files joined in volume
// order. A backup's session k is restored as sessions 1 to k applied in order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;
// The files of one volume by their path below its root ("\$BEXIL$\LAYOUT.$cr").
using VolumeFiles = std::map<std::u16string, Bytes>;
// Restored files by their path below the layout's root, with forward slashes ("src/a.txt").
using RestoredFiles = std::map<std::string, Bytes>;

// The sources' side of a restore, in host paths: a file written whole (its folders made), a
// file given new content of the same size and a time some seconds later (what an incremental
// backup must notice), and every file below a folder by its path below it ("sub/a.txt").
void PutHostFile(const std::string& path, const Bytes& bytes);
void RewriteWithNewTime(const std::string& path, const Bytes& bytes);
RestoredFiles ReadHostTree(const std::string& folder);

// Every file below folder ("V:\" of a disc, "Z:\...\Name" of a hard-disk target), read through
// the platform's file API. Fails the running test on an unreadable entry.
void ReadVolumeFiles(const std::u16string& folder, VolumeFiles* files);

// A project file of a volume in clear: as it is when it starts as a layout file does, else
// deciphered from the writer's enciphered stream or from a whole file enciphered by the own
// provider or the Enhanced provider's RC4; nothing when it deciphers under neither.
std::optional<Bytes> DecipherProjectFile(const Bytes& stored, const std::u16string& password);

// The files the layout file (in clear) names on its volume, decoded with the write flags (a
// file enciphered only may also be the engine's copy of a cipher stream: head, one run) and
// added to files under their real paths; a file already there (a split file's earlier part)
// is continued. The private folder's entries are left out, and so are the files a disc of a
// spanned set lists on other discs of the set. scratchPath is a host path the
// reader may use. False, with the reason, when an entry is missing from the volume, does not
// decode, or decodes to another size than the layout file gives a whole file.
bool DecodeThroughLayoutFile(const VolumeFiles& volume, const Bytes& layoutText, const std::string& scratchPath,
                             uint32_t flags, const std::u16string& password, RestoredFiles* files,
                             std::string* error);

// The files session j of a backup wrote, from its "$BAK%03d$" folder on each of its volumes
// (in disc order; an appended disc holds earlier sessions too), found through that volume's
// layout file of the session ("LAYOUT_<j>.inf" or its ".$cr" form in "$BEXIL$"), by their
// path below the session folder ("D_000/src/a.txt"). False, with the reason, on any fault.
bool DecodeBackupSession(const std::vector<const VolumeFiles*>& volumes, uint32_t j, uint32_t flags,
                         const std::u16string& password, const std::string& scratchPath, RestoredFiles* files,
                         std::string* error);

// Restores of every session: (*restores)[k - 1] is session k restored, sessions 1 to k applied
// in order (a later copy replaces an earlier one; nothing is deleted). volumes[j - 1] are the
// volumes session j was written on; the one folder of a hard-disk target serves every session.
bool RestoreBackupSessions(const std::vector<std::vector<const VolumeFiles*>>& volumes, uint32_t flags,
                           const std::u16string& password, const std::string& scratchPath,
                           std::vector<RestoredFiles>* restores, std::string* error);

// Fails the running test unless each restores[k] holds every file of states[k] (a source
// tree's state when session k + 1 was written) bit for bit under folder ("D_000/src/").
void ExpectSessionsRestored(const std::vector<RestoredFiles>& restores, const std::vector<RestoredFiles>& states,
                            const std::string& folder);

}  // namespace fixture

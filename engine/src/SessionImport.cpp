/*
 * Merges the file tree of the disc in a drive into a project's folder tree. ImportDiscSession
 * takes the drive letter from a session or track, checks volume and medium, then starts
 * ImportFolder at the root; that function lists a folder, adds its nodes and recurses. One
 * HiddenFlags object serves the whole walk and supplies the hidden names of each folder by its
 * block address. Nodes added before a failure or a cancel stay in the tree.
 */
#include "SessionImport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FileSystemObject.h"
#include "engine/EngineDevices.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {

// An imported node lies where the disc has it: "File and Folder extent array." (64-bit
// length, 32-bit first block, 32-bit 0) and "File/Folder at LBN", so a later session lists
// it there instead of copying it.
void SetImportedExtent(IAttributeContainer* node, uint64_t length, DWORD address) {
  // A file of 5000 bytes at block 300 gives 5000 in bytes 0-7 and 300 in bytes 8-11; bytes 12-15
  // keep the zero of the initializer.
  BYTE extent[16] = {};
  std::memcpy(extent, &length, 8);
  std::memcpy(extent + 8, &address, 4);
  node->SetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, extent, sizeof extent);
  node->SetLong(ATTR_FILE_FOLDER_AT_LBN, address);
}

// The hidden flags of a medium's newest tree, which the volume listing does not carry: the
// directory records are read where the listing says each folder lies.
class HiddenFlags {
 public:
  // A medium that cannot be read leaves m_root at 0, for which HiddenIn answers no names, so the
  // import goes on without flags for the root.
  explicit HiddenFlags(char16_t letter) {
    auto medium = plat::ReadMedium(letter);
    if (!medium || !m_reader.Open(*medium)) return;
    // The root of the Joliet tree, else of the primary tree, from the volume descriptors.
    std::vector<uint8_t> block(kDataBlockBytes);
    // The scan ends at the terminator (type 255), at a block without the signature, at a failed
    // read or after 16 blocks. A primary descriptor does not end it, because a Joliet one may
    // follow and must win.
    for (DWORD at = 16; at < 32 && m_reader.ReadData(at, 1, block.data()); ++at) {
      if (std::memcmp(block.data() + 1, "CD001", 5) != 0 || block[0] == 255) break;
      // Type 2 alone does not prove Joliet: the escape sequences %/@, %/C and %/E mark its three
      // levels.
      bool joliet = block[0] == 2 && block[88] == '%' && block[89] == '/' &&
                    (block[90] == '@' || block[90] == 'C' || block[90] == 'E');
      if (block[0] == 1 || joliet) {
        // The root's directory record starts at byte 156 of the descriptor, and its little-endian
        // first block lies 2 bytes in.
        std::memcpy(&m_root, block.data() + 156 + 2, 4);
        m_joliet = joliet;
      }
      if (joliet) break;
    }
  }
  DWORD Root() const { return m_root; }
  // The names of the hidden entries of the directory at address ("" names dropped).
  std::vector<std::u16string> HiddenIn(DWORD address) {
    // Each failure below returns an empty list, so unreadable records cost the hidden flags but
    // not the import.
    std::vector<std::u16string> hidden;
    if (address == 0) return hidden;
    std::vector<uint8_t> first(kDataBlockBytes);
    if (!m_reader.ReadData(address, 1, first.data())) return hidden;
    uint32_t bytes = 0;
    std::memcpy(&bytes, first.data() + 10, 4);  // the "." record's data length
    // Rounded up to whole blocks: 5000 bytes make 3 blocks of 2048. The upper bound keeps a
    // damaged length from asking for a huge buffer.
    DWORD blocks = std::clamp<DWORD>((bytes + kDataBlockBytes - 1) / kDataBlockBytes, 1, 4096);
    std::vector<uint8_t> records(static_cast<size_t>(blocks) * kDataBlockBytes);
    if (!m_reader.ReadData(address, blocks, records.data())) return hidden;
    // A record has 33 fixed bytes and at least one name byte, hence 34.
    for (size_t at = 0; at + 34 <= records.size();) {
      uint8_t length = records[at];
      if (length < 34) {  // the rest of this block is padding
        // Records do not cross block borders, so the next one can only start at the next block:
        // from 2010 the walk goes on at 2048.
        at = (at / kDataBlockBytes + 1) * kDataBlockBytes;
        continue;
      }
      uint8_t flags = records[at + 25];
      uint8_t nameBytes = records[at + 32];
      const uint8_t* name = records.data() + at + 33;
      // Advanced before the filter, so that its continue reaches the next record.
      at += length;
      // Bit 0 of the flags is the hidden bit. The one-byte names 0 and 1 stand for the directory
      // itself and its parent.
      if ((flags & 1) == 0 || (nameBytes == 1 && name[0] <= 1) || 33u + nameBytes > length) continue;
      std::u16string text;
      if (m_joliet) {
        // Joliet names are big-endian, so the bytes 00 41 become "A"; an odd last byte is dropped.
        for (size_t i = 0; i + 1 < nameBytes; i += 2) text.push_back(static_cast<char16_t>(name[i] << 8 | name[i + 1]));
      } else {
        text.assign(name, name + nameBytes);
      }
      // The version suffix goes, and in the primary tree the dot left by an empty extension too:
      // "README.;1" becomes "README".
      size_t version = text.rfind(u';');
      if (version != std::u16string::npos) text.erase(version);
      if (!m_joliet && !text.empty() && text.back() == u'.') text.pop_back();
      hidden.push_back(std::move(text));
    }
    return hidden;
  }

 private:
  plat::MediumReader m_reader;
  DWORD m_root = 0;
  bool m_joliet = false;
};

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::u16string& n) { return plat::CompareNoCase(n, name) == 0; });
}

// Cuts the name to capacity - 1 characters and terminates it; capacity must be at least 1.
void CopyName(const std::u16string& name, WCHAR* out, size_t capacity) {
  size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.begin(), n, out);
  out[n] = 0;
}

// address serves only to look up hidden names; the entries themselves come from the volume
// listing.
HRESULT ImportFolder(const std::u16string& discFolder, DWORD address, IFolderNode* folder, CProgress* progress,
                     HiddenFlags& flags, int depth) {
  if (depth > 64) return BO_E_INVALIDARG;  // deeper than any ISO 9660 tree may go
  auto entries = plat::ListFolder(discFolder);
  if (!entries) return ENGINE_E_READ_FAILED;
  const std::vector<std::u16string> hidden = flags.HiddenIn(address);
  for (const auto& entry : *entries) {
    if (progress && progress->CancelRequested()) return BO_E_CANCELLED;
    // A folder refused here is left out with everything below it, and the import still succeeds.
    if (!plat::IsSafeComponent(entry.name)) continue;
    std::u16string discPath = plat::JoinPath(discFolder, entry.name);
    InterfacePtr<ILayoutNode> existing;
    bool exists = folder->FindChild(ATTR_LONG_NAME, entry.name.c_str(), existing.Put()) == BO_OK && existing;
    if (entry.isFolder) {
      InterfacePtr<IFolderNode> child;
      if (exists) {
        if (child.QueryFrom(existing) != BO_OK) continue;  // a file of that name stays
      } else {
        HRESULT hr = folder->AddSingleFolder(entry.name.c_str(), nullptr, child.Put());
        if (hr != BO_OK) return hr;
        // Only a folder made here gets the disc's address, time and hidden bit; one already in the
        // tree keeps its own.
        child->SetBool(ATTR_FILE_IS_IMPORTED, true);
        child->SetLong(ATTR_FILE_FOLDER_AT_LBN, entry.address);
        child->SetLongLong(ATTR_FILETIME_64_BIT, entry.writeTime);
        if (Contains(hidden, entry.name)) child->SetLong(ATTR_ATTRIBUTES, plat::FILE_ATTRIBUTE_HIDDEN);
      }
      HRESULT hr = ImportFolder(discPath, entry.address, child.Get(), progress, flags, depth + 1);
      if (hr != BO_OK) return hr;
      continue;
    }
    if (exists) continue;
    EngineFindData data{};
    data.dwFileAttributes = entry.attributes | (Contains(hidden, entry.name) ? plat::FILE_ATTRIBUTE_HIDDEN : 0);
    // The listing's single time, split into low and high halves, serves for all three.
    data.ftLastWriteTime = {static_cast<DWORD>(entry.writeTime), static_cast<DWORD>(entry.writeTime >> 32)};
    data.ftCreationTime = data.ftLastWriteTime;
    data.ftLastAccessTime = data.ftLastWriteTime;
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    CopyName(entry.name, data.cFileName, MAX_PATH);
    // AddSingleFile has no parameter for the find data, so it travels as a pointer attribute of
    // the folder.
    HRESULT hr = folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    if (hr != BO_OK) return hr;
    InterfacePtr<ILayoutNode> file;
    hr = folder->AddSingleFile(discPath.c_str(), entry.name.c_str(), nullptr, file.Put());
    // data is a local of this pass, so the pointer is taken back before any result is looked at.
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    if (hr == ENGINE_E_FILTERED) continue;
    if (hr != BO_OK) return hr;
    file->SetBool(ATTR_FILE_IS_IMPORTED, true);
    SetImportedExtent(file.Get(), entry.size, entry.address);
  }
  return BO_OK;
}

}  // namespace

// The session or track only names the drive: passing a track does not narrow the import to it.
HRESULT ImportDiscSession(IBoUnknown* session, IFolderNode* root, CProgress* progress) {
  if (!session || !root) return BO_E_INVALIDARG;
  InterfacePtr<IAttributeContainer> object;
  InterfacePtr<ISession> asSession;
  InterfacePtr<ITrack> asTrack;
  if (asSession.QueryFrom(session) == BO_OK) {
    object.QueryFrom(asSession);
  } else if (asTrack.QueryFrom(session) == BO_OK) {
    object.QueryFrom(asTrack);
  } else {
    return BO_E_INVALIDARG;
  }
  auto letter = ReadString(object.Get(), ATTR_DRIVE_LETTER);
  if (!letter || letter->empty()) return BO_E_INVALIDARG;
  std::u16string rootPath = std::u16string(1, (*letter)[0]) + u":\\";
  if (!plat::StatPath(rootPath) || !plat::ReadMedium(rootPath[0]) || !plat::ReadMedium(rootPath[0])->HasData()) {
    return BO_E_NOTFOUND;
  }
  HiddenFlags flags(rootPath[0]);
  return ImportFolder(rootPath, flags.Root(), root, progress, flags, 0);
}

// Later calls do nothing, and concurrent ones wait until the first has finished.
void InstallSessionImporter() {
  static std::once_flag once;
  std::call_once(once, [] { SetSessionImporter(&ImportDiscSession); });
}

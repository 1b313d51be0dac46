#pragma once
// The layout tree of an engine data project and its file-system object.
//
// Every node is an attribute container answering ILayoutNode; folders also answer IFolderNode.
// "Node Type" is 0 for a file and 1 for a folder, "Number of nodes in folder" a folder's child
// count. "Long Name"/"Short Name" are the node's names; "Long Path Name" of a file is its
// source; "Long Layout Path Name"/"Short Layout Path Name" are computed from the current names
// of the node and its parents whenever they are read.
//
// Children are handed out AddRef'd; a node taken out of its tree stays a valid object.
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"
#include "runtime/Units.h"

struct IFolderNode;
struct IFileSystemObject;

// "Node Type" values.
enum NodeType : ULONG { kNodeTypeFile = 0, kNodeTypeFolder = 1 };

struct ILayoutNode;

// A child as IFolderNode::EnumChildren hands it out.
struct LayoutChildEntry {
  ILayoutNode* node = nullptr;  // AddRef'd: the caller releases it
  ULONG type = kNodeTypeFile;   // "Node Type"
  ULONG attributes = 0;         // "Attributes"
  ULONGLONG time = 0;           // "FILETIME 64 bit"
  ULONGLONG size = 0;           // "File Size in Bytes 64 bit" (0 for a folder)
  // Nonzero when the node carries attributes beyond its names, its source ("Long Path Name")
  // and the values above; zero: every other attribute reads as absent (0, false, no text).
  BOOL otherAttributes = 0;
};

struct ILayoutNode : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x8694D595, 0xF10B, 0x40C9, {0x90, 0x22, 0xE4, 0x8B, 0x56, 0xEA, 0xF2, 0xC2}};
  // 33: the parent folder, AddRef'd; BO_E_NOTFOUND for the root or a removed node.
  virtual HRESULT GetParent(IFolderNode** parent) = 0;
  // 34: the file-system object the node belongs to, AddRef'd.
  virtual HRESULT GetFileSystem(IFileSystemObject** fileSystem) = 0;
  // 35: the node's index among its parent's children.
  virtual HRESULT GetIndexInParent(ULONG* index) = 0;
  // 36: removes the node (and a folder's subtree) from its parent.
  virtual HRESULT Remove() = 0;
  // 37: moves the node into folder (at its end); a folder cannot move into its own subtree.
  virtual HRESULT Move(IFolderNode* folder) = 0;
};

struct IFolderNode : ILayoutNode {
  using Base = ILayoutNode;
  static constexpr GUID kIid = {0x632358AF, 0x45D3, 0x4462, {0x86, 0x44, 0x68, 0x15, 0xA1, 0x86, 0xD4, 0xBC}};
  // 38: removes every child.
  virtual HRESULT RemoveAllChildren() = 0;
  // 39: readies the folder before a tree is built under it.
  virtual HRESULT Prepare() = 0;
  // 40: nonzero when a child has that long or short name (case ignored).
  virtual ULONG ChildExists(const char16_t* name) = 0;
  // 41: the child whose string attribute attributeId equals name (case ignored), AddRef'd.
  // "AttributeID of the display name" (0x20000D0) as attributeId looks up by the display name
  // that the file-system object's value of that id names ("Long Name" by default).
  virtual HRESULT FindChild(ULONG attributeId, const char16_t* name, ILayoutNode** child) = 0;
  // 42: the child at a layout path below this folder ("a\b\c", long names), AddRef'd.
  virtual HRESULT FindChildByPath(const char16_t* path, ILayoutNode** child) = 0;
  // 43: live counts of the subtree below this folder.
  virtual HRESULT GetSubtreeCounts(ULONG* files, ULONG* folders) = 0;
  // 44: the index of a direct child.
  virtual HRESULT GetChildIndex(ILayoutNode* child, ULONG* index) = 0;
  // 45: adds a file node. With the folder's "Pointer to a WIN32_FIND_DATAW structure for adding
  // offline files" (0x2000102, carried as a pointer) set, the file's attributes, times, size
  // and names come from that EngineFindData record instead of the disk, and the pointer is
  // cleared. Empty names are taken from the source's file name.
  virtual HRESULT AddSingleFile(const char16_t* sourcePath, const char16_t* longName, const char16_t* shortName,
                                ILayoutNode** file) = 0;
  // 46: adds a folder node.
  virtual HRESULT AddSingleFolder(const char16_t* longName, const char16_t* shortName, IFolderNode** folder) = 0;
  // 47: removes the child at index.
  virtual HRESULT RemoveChild(ULONG index) = 0;
  // 48: the summed "File Size in Bytes 64 bit" of the subtree.
  virtual HRESULT GetSubtreeSize(ULONGLONG* bytes) = 0;
  // 49: sorts the children by long name (case ignored), folders and files mixed.
  virtual HRESULT SortChildren() = 0;
  // 50: adds a copy of node (of this or another tree, with all its attributes and, for a
  // folder, its subtree) and hands out the copy.
  virtual HRESULT AddExistingNode(ILayoutNode* node, ILayoutNode** copy) = 0;
  // 51: the child at index, AddRef'd; 8 beyond the children.
  virtual HRESULT GetChild(ULONG index, ILayoutNode** child) = 0;
  // 52: up to capacity children from index first on, in order, into entries, each with the
  // values every node keeps itself; *count gets how many were handed out (0 from the end on).
  // The tree's lock is taken once per call, so a walk over a folder of many children need not
  // ask for each one, nor for these values.
  virtual HRESULT EnumChildren(ULONG first, ULONG capacity, LayoutChildEntry* entries, ULONG* count) = 0;
};

// A second id under which folder nodes answer IFolderNode (the disc writer asks for it).
constexpr IID IID_IFolderNodeWriter = {0xB08D15D6, 0xCCBA, 0x46F3, {0x9D, 0xE9, 0x49, 0xFB, 0xBC, 0x05, 0x54, 0x18}};

// The boot information of a file system ("Emulation Type", "Load Segment", "Sector Count",
// "File Name"); got through the file-system object's GetInterface (IBootInfo, 0).
struct IBootInfo : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xD8A95A9A, 0x3BF8, 0x4C48, {0x86, 0xAB, 0xC6, 0x0B, 0xC4, 0x58, 0x2C, 0x6E}};
};

// The two sink kinds registered on file-system objects rather than on their project.
constexpr IID IID_FileSystemSinkKind1 = {0x2D148C19, 0xFE49, 0x4CAB, {0x8F, 0x94, 0x68, 0x50, 0xC5, 0xB1, 0x4E, 0x27}};
constexpr IID IID_FileSystemSinkKind2 = {0xA154E63F, 0x9572, 0x4C94, {0xA7, 0xC9, 0x5C, 0xEE, 0x82, 0x6F, 0xD6, 0x82}};

// File systems selected with IFileSystemObject::SelectFileSystem.
constexpr ULONG kFileSystemIso9660 = 0;
constexpr ULONG kFileSystemJoliet = 1;
constexpr ULONG kFileSystemUdf = 2;

struct IFileSystemObject : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x69D8BD9D, 0x6576, 0x449B, {0xAF, 0x6B, 0xFF, 0xA0, 0x74, 0xC7, 0x69, 0xF8}};
  // 33: the root folder, AddRef'd.
  virtual HRESULT GetRootFolder(IFolderNode** root) = 0;
  // 34: called after a tree load was cancelled: recounts the partly loaded tree.
  virtual HRESULT CancelLoad() = 0;
  // 35: kFileSystemIso9660, kFileSystemJoliet or kFileSystemUdf.
  virtual HRESULT SelectFileSystem(ULONG kind) = 0;
  // 36: starts the validation of the layout on an engine thread; its progress object,
  // AddRef'd ("Length in Blocks" the node count, "Processed Length in Blocks" the nodes done).
  virtual HRESULT ValidateLayout(IProgress** progress) = 0;
  // 37: TRUE when name is valid for the selected file system (kind 0: a file or folder name).
  virtual BOOL IsValidName(const char16_t* name, ULONG kind) = 0;
  // 38: a valid name made from name, from the shared allocator (free through this object).
  virtual HRESULT MakeValidName(const char16_t* name, ULONG kind, char16_t** valid) = 0;
  // 39-41: the file filter ("*" and "?" wildcards, case ignored) that adds apply while
  // "File Filtering Enabled" is set.
  virtual HRESULT ClearPatterns() = 0;
  virtual HRESULT SetIncludePatterns(ULONG count, const char16_t* const* patterns) = 0;
  virtual HRESULT SetExcludePatterns(ULONG count, const char16_t* const* patterns) = 0;
  // 42: TRUE when a file of that name passes the filter (always while filtering is off).
  virtual BOOL PassesFilter(const char16_t* name) = 0;
  // 43: *sameTime TRUE when every file carries one time (the FILETIME set on the file system
  // as "FILETIME High DWORD"/"FILETIME Low DWORD"), then that time in *time.
  virtual HRESULT GetCommonFileTime(BOOL* sameTime, ULONGLONG* time) = 0;
  // 44 and 45: the ISO 9660 parameters: character set, ISO level, deep-directory flag.
  virtual HRESULT SetSettings(ULONG characterSet, ULONG isoLevel, BOOL deepDirectories) = 0;
  virtual HRESULT GetSettings(ULONG* characterSet, ULONG* isoLevel, BOOL* deepDirectories) = 0;
  // 46: the boot information object, AddRef'd.
  virtual HRESULT GetBootInfo(IBootInfo** bootInfo) = 0;
  // 47: live counts of the whole tree ("File Count", "Folder Count").
  virtual HRESULT GetNodeCounts(ULONG* files, ULONG* folders) = 0;
  // 48: the session last imported (a session or track object), AddRef'd; BO_E_NOTFOUND without one.
  virtual HRESULT GetImportedSession(IBoUnknown** session) = 0;
  // 49: imports the layout of a disc's session (a session or track object) into the tree.
  // With operation: runs on an engine thread and hands out its progress; without: runs at once.
  virtual HRESULT ImportSessionLayout(IBoUnknown* session, IProgress** operation) = 0;
};

// The Windows find-data record (WIN32_FIND_DATAW layout) that describes an offline file.
struct EngineFileTime {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct EngineFindData {
  DWORD dwFileAttributes;
  EngineFileTime ftCreationTime;
  EngineFileTime ftLastAccessTime;
  EngineFileTime ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// A stream the engine reads a file node's data through instead of its source file; its
// address is set on the node as "Data Stream Pointer" (0x20000CE, carried as a pointer). It
// is handed over as a plain pointer and never asked for by id.
struct IDataStream : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x7479F4C1, 0xDC60, 0x4D4F, {0xB4, 0x03, 0x0C, 0x2F, 0x47, 0xD3, 0x91, 0x0F}};
  // 3
  virtual HRESULT Open(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e) = 0;
  // 4
  virtual HRESULT Seek(ULONG a, ULONG b, ULONG c, ULONG d) = 0;
  // 5: fills buffer with size bytes (the stream's end padded with zeros); delivered = size.
  virtual HRESULT Read(BYTE* buffer, ULONG size, ULONG* delivered) = 0;
  // 6
  virtual HRESULT Write(ULONG a, ULONG b, ULONG c) = 0;
  // 7
  virtual HRESULT Close() = 0;
  // 8
  virtual ULONGLONG GetSize() = 0;
  // 9
  virtual HRESULT SetOption(ULONG a, ULONG b) = 0;
};

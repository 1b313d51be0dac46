#pragma once
// Attribute ids: the 32-bit keys of every typed value an object carries.
//
//   bits 31-28  namespace   0 shared with clients and the recording engine, 1 private,
//                           3 the codec module's own
//   bits 27-24  value type  see AttrValueType
//   bits 23-0   number
//
// Ids are always compared whole. The value-type field and the type code a store keeps a
// value under (AttrStoreType) are two numberings; only the description text and the copy of
// one attribute between containers read the field. Private ids live in PrivateAttributeIds.h.
#include "platform/Types.h"

enum AttrValueType : ULONG {
  kAttrBool = 0,
  kAttrData = 1,
  kAttrUlong = 2,
  kAttrUlongArray = 3,
  kAttrString = 4,
  kAttrUlongLong = 5,
  kAttrPtr = 7,
  kAttrPointerArray = 8,
};

// Type codes of stored values, as GetAttributeByIndex reports them.
enum AttrStoreType : ULONG {
  kStoreUlong = 1,
  kStoreBool = 2,
  kStoreUlongArray = 3,
  kStoreString = 4,
  kStoreData = 5,
  kStoreUlongLong = 6,
  kStoreUlongLongArray = 7,
  kStorePtr = 8,
  kStorePointerArray = 9,
};

constexpr ULONG kAttrNamespaceShared = 0;
constexpr ULONG kAttrNamespacePrivate = 1;
constexpr ULONG kAttrNamespaceCodec = 3;

constexpr ULONG AttributeNamespace(ULONG id) { return id >> 28; }
constexpr ULONG AttributeValueType(ULONG id) { return (id >> 24) & 0x0Fu; }
constexpr ULONG AttributeNumber(ULONG id) { return id & 0x00FFFFFFu; }
constexpr ULONG MakeAttributeId(ULONG space, ULONG valueType, ULONG number) {
  return (space << 28) | ((valueType & 0x0Fu) << 24) | (number & 0x00FFFFFFu);
}

// Shared ids the system's code uses, named after their description texts (the table gives
// the full text). Ids that carry a pointer are set and read with SetPtr/GetPtr under the
// same id.
// BOOL
constexpr ULONG ATTR_CAN_WRITE_TRACK_AT_ONCE = 0x1;  // "Can Write Track-At-Once"
constexpr ULONG ATTR_CAN_WRITE_DATA_SESSION_AT_ONCE = 0x2;  // "Can Write Data Session-At-Once"
constexpr ULONG ATTR_CAN_WRITE_DISC_AT_ONCE_RAW_PQ = 0x4;  // "Can Write Disc-At-Once-Raw+PQ"
constexpr ULONG ATTR_CAN_READ_CD_RW = 0x8;  // "Can Read CD-RW"
constexpr ULONG ATTR_CAN_READ_AUDIO_ACCURATELY = 0x10;  // "Can Read Audio Accurately"
constexpr ULONG ATTR_CAN_READ_RAW_AUDIO_PLUS_PQ_SUBCHANNELS_2368_BLOCK_SIZE = 0x12;  // "Can Read Raw audio plus PQ subchannels (2368 block size)"
constexpr ULONG ATTR_CAN_WRITE_CD_TEXT = 0x20;  // "Can Write CD-Text"
constexpr ULONG ATTR_CAN_TRANSFER_DATA_BUFFER_AFTER_UNRECOVERED_READ_ERROR = 0x21;  // "Can Transfer Data buffer after unrecovered read error"
constexpr ULONG ATTR_PERFORM_TEST_WRITE = 0x2A;  // "Perform Test Write"
constexpr ULONG ATTR_SHOULD_CLOSE_DISC = 0x3E;  // "Should Close Disc"
constexpr ULONG ATTR_FORCE_CACHE_TO_HARD_DRIVE = 0x40;  // "Force Cache To Hard Drive"
constexpr ULONG ATTR_FILE_FILTERING_ENABLED = 0x48;  // "File Filtering Enabled"
constexpr ULONG ATTR_FILE_IS_IMPORTED = 0x4D;  // "File is Imported"
constexpr ULONG ATTR_FILE_HAS_EMBEDDED_SUBHEADERS = 0x4E;  // "File has Embedded Subheaders"
constexpr ULONG ATTR_FILE_AT_FIXED_LBN = 0x4F;  // "File at Fixed LBN"
constexpr ULONG ATTR_FILE_ON_REMOVABLE_MEDIA = 0x50;  // "File on Removable Media"
constexpr ULONG ATTR_NODE_IS_TEMPORARILY_DELETED = 0x59;  // "Node is Temporarily Deleted"
constexpr ULONG ATTR_USE_ISO9660_BRIDGE = 0x6A;  // "Use ISO9660 Bridge"
constexpr ULONG ATTR_USE_JOLIET_BRIDGE = 0x6B;  // "Use Joliet Bridge"
constexpr ULONG ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_OPERATIONS = 0x76;  // "Eject Target Drives After Write Operations"
constexpr ULONG ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED = 0x7C;  // "Overall Progress Operation Cancel was requested"
constexpr ULONG ATTR_IS_OPEN_APPLIES_TO_ISESSION_IDISC = 0x7F;  // "Is Open (applies to ISession, IDisc...)"
constexpr ULONG ATTR_IS_LAST_APPLIES_TO_ISESSION_ITRACK = 0x80;  // "Is Last (applies to ISession, ITrack...)"
constexpr ULONG ATTR_CAN_WRITE_APPLIES_TO_IDEVICE = 0x81;  // "Can Write (applies to IDevice...)"
constexpr ULONG ATTR_EJECT_TARGET_DRIVES_AFTER_WRITE_RELEASE = 0x8D;  // "Eject Target Drives After Write Release"
constexpr ULONG ATTR_WARN_CLIENT_OF_ERASE_FORMAT_OR_MEDIUM_STATUS_CHANGE = 0xA5;  // "Warn Client Of Erase, Format Or Medium Status Change"
constexpr ULONG ATTR_IS_CD_MEDIUM_TYPE_OTHERWISE_IS_A_DVD = 0xB7;  // "Is CD Medium Type (otherwise is a DVD)"
constexpr ULONG ATTR_USE_RIFF_HEADER = 0xBE;  // "Use RIFF Header"
constexpr ULONG ATTR_RE_USE_PROGRESS_INTERFACE = 0xC1;  // "Re-use Progress interface"
constexpr ULONG ATTR_WRITE_CFMS_INFO_IN_ISO9660_JOLIET_STRUCTURES = 0xC3;  // "Write CFMS Info in ISO9660/Joliet structures"
constexpr ULONG ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING = 0xC4;  // "Perform database validation before burning"
constexpr ULONG ATTR_IS_APPENDABLE = 0xC5;  // "Is Appendable"
constexpr ULONG ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT = 0xC7;  // "Enable dup checking when adding nodes, true by default"
constexpr ULONG ATTR_PROJECT_HAS_BOOTABLE_INFORMATION = 0xCB;  // "Project Has Bootable Information"
constexpr ULONG ATTR_ENABLES_NAME_CHECKING_WITH_FILE_SYSTEM_FOR_ADDSINGLEFILE_FOLDER = 0xCC;  // "Enables name checking with file system for AddSingleFile/Folder"
constexpr ULONG ATTR_DO_A_FILE_ACCESS_TEST_DURING_VALIDATELAYOUT = 0xD9;  // "Do a file access test during ValidateLayout"
constexpr ULONG ATTR_DISABLE_TRACK_AT_ONCE_RECORDING_OPTION = 0xDA;  // "Disable Track At Once recording option"
constexpr ULONG ATTR_FILE_TIME_CHECKING_IS_ENABLED = 0xDC;  // "File time checking is enabled"
constexpr ULONG ATTR_RESERVED = 0xFA;  // "Reserved"
constexpr ULONG ATTR_QUERY_FOR_REPEAT_WRITE_AFTER_ERROR = 0xFC;  // "Query For Repeat Write After Error"
constexpr ULONG ATTR_EJECT_TARGET_DRIVES_BEFORE_WRITE = 0xFD;  // "Eject Target Drives Before Write"
constexpr ULONG ATTR_SERIALIZE_ACCESS_TO_WRITE_MEDIA_CHECK = 0xFE;  // "Serialize Access To Write Media Check"
constexpr ULONG ATTR_DETERMINE_WRITE_SETTINGS_BASED_ON_DESIRED_RAW_MODE_FLAG = 0x100;  // "Determine write settings based on desired raw mode flag"
constexpr ULONG ATTR_USE_PRE_SELECTED_WRITE_SPEED = 0x101;  // "Use Pre-Selected Write Speed"
constexpr ULONG ATTR_USE_PRE_SELECTED_NUMBER_OF_COPIES = 0x102;  // "Use Pre-Selected Number Of Copies"
constexpr ULONG ATTR_BACKUP_TO_HARD_DRIVE = 0x106;  // "Backup To Hard Drive"
constexpr ULONG ATTR_SHOW_PROJECT_SETTINGS_BUTTON = 0x108;  // "Show Project Settings Button"
constexpr ULONG ATTR_DATA_IS_ENCRYPTED = 0x117;  // "Data is Encrypted"
constexpr ULONG ATTR_DATA_IS_COMPRESSED = 0x118;  // "Data is Compressed"
constexpr ULONG ATTR_DATA_WILL_BE_VERIFIED = 0x119;  // "Data will be verified"
constexpr ULONG ATTR_REBURN = 0x11B;  // "ReBurn"
constexpr ULONG ATTR_SKIP_VALIDATION = 0x120;  // "Skip Validation"
// DATA
constexpr ULONG ATTR_FILE_AND_FOLDER_EXTENT_ARRAY = 0x1000012;  // "File and Folder extent array."
// ULONG
constexpr ULONG ATTR_DEVICE_TYPE = 0x2000001;  // "Device Type"
constexpr ULONG ATTR_HOST_NUMBER = 0x2000002;  // "Host Number"
constexpr ULONG ATTR_CURRENT_WRITE_SPEED_IN_KBPS = 0x2000008;  // "Current Write Speed in KBPS"
constexpr ULONG ATTR_DISC_MEDIUM_TYPE = 0x200000B;  // "Disc Medium Type"
constexpr ULONG ATTR_DISC_CONTENT_TYPE = 0x200000C;  // "Disc Content Type"
constexpr ULONG ATTR_TRACK_COUNT = 0x200000D;  // "Track Count"
constexpr ULONG ATTR_SESSION_COUNT = 0x200000E;  // "Session Count"
constexpr ULONG ATTR_CAPACITY = 0x2000010;  // "Capacity"
constexpr ULONG ATTR_NUMBER = 0x2000011;  // "Number"
constexpr ULONG ATTR_BLOCK_SIZE = 0x2000012;  // "Block Size"
constexpr ULONG ATTR_ACCESS_MODE = 0x2000013;  // "Access Mode"
constexpr ULONG ATTR_DEVICE_COUNT = 0x2000017;  // "Device Count"
constexpr ULONG ATTR_TRACK_NUMBER = 0x2000019;  // "Track Number"
constexpr ULONG ATTR_DATA_MODE = 0x200001B;  // "Data Mode"
constexpr ULONG ATTR_ADDRESS_IN_BLOCKS = 0x200001C;  // "Address in Blocks"
constexpr ULONG ATTR_LENGTH_IN_BLOCKS = 0x200001D;  // "Length in Blocks"
constexpr ULONG ATTR_SESSION_NUMBER = 0x2000020;  // "Session Number"
constexpr ULONG ATTR_CD_TEXT_GENRE_CODE = 0x2000022;  // "CD-Text Genre Code"
constexpr ULONG ATTR_CD_TEXT_BLOCK_COUNT = 0x2000023;  // "CD-Text Block Count"
constexpr ULONG ATTR_CURRENT_CD_TEXT_BLOCK_INDEX = 0x2000024;  // "Current CD-Text Block Index"
constexpr ULONG ATTR_CURRENT_CD_TEXT_BLOCK_CHAR_CODE = 0x2000025;  // "Current CD-Text Block Char Code"
constexpr ULONG ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE = 0x2000026;  // "Current CD-Text Block Language Code"
constexpr ULONG ATTR_SOURCE_TYPE = 0x2000027;  // "Source Type"
constexpr ULONG ATTR_POSITION_INDEX = 0x200002B;  // "Position Index"
constexpr ULONG ATTR_WRITE_METHOD = 0x200002C;  // "Write Method"
constexpr ULONG ATTR_ERROR_COUNT = 0x200002E;  // "Error Count"
constexpr ULONG ATTR_ERROR_NUMBER = 0x200002F;  // "Error Number"
constexpr ULONG ATTR_DISC_UNIQUE_SIGNATURE = 0x2000037;  // "Disc Unique Signature"
constexpr ULONG ATTR_PROCESSED_LENGTH_IN_BLOCKS = 0x2000041;  // "Processed Length in Blocks"
constexpr ULONG ATTR_CURRENT_PROGRESS_PHASE = 0x2000043;  // "Current Progress Phase"
constexpr ULONG ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION = 0x2000044;  // "Index of current partial progress operation"
constexpr ULONG ATTR_PROGRESS_PARTIAL_COUNT = 0x2000045;  // "Progress Partial count"
constexpr ULONG ATTR_DISC_STATUS = 0x2000047;  // "Disc Status"
constexpr ULONG ATTR_FOLDER_COUNT = 0x2000061;  // "Folder Count"
constexpr ULONG ATTR_FILE_COUNT = 0x2000062;  // "File Count"
constexpr ULONG ATTR_EMULATION_TYPE = 0x2000067;  // "Emulation Type"
constexpr ULONG ATTR_LOAD_SEGMENT = 0x2000069;  // "Load Segment"
constexpr ULONG ATTR_SECTOR_COUNT = 0x200006A;  // "Sector Count"
constexpr ULONG ATTR_FILE_DATA_MODE = 0x200006C;  // "File Data Mode"
constexpr ULONG ATTR_ATTRIBUTES = 0x200006D;  // "Attributes"
constexpr ULONG ATTR_FILE_FRAGMENT_NUMBER = 0x2000071;  // "File Fragment Number"
constexpr ULONG ATTR_NODE_LEVEL_IN_LAYOUT_TREE = 0x2000076;  // "Node Level in Layout Tree"
constexpr ULONG ATTR_NUMBER_OF_NODES_IN_FOLDER = 0x2000077;  // "Number of nodes in folder"
constexpr ULONG ATTR_NODE_TYPE = 0x2000079;  // "Node Type"
constexpr ULONG ATTR_FILE_FOLDER_AT_LBN = 0x200007B;  // "File/Folder at LBN"
constexpr ULONG ATTR_USED_BLOCKS_ON_DISC = 0x2000080;  // "Used Blocks On Disc"
constexpr ULONG ATTR_AVAILABLE_BLOCKS_ON_DISC = 0x2000081;  // "Available Blocks On Disc"
constexpr ULONG ATTR_TEMP_SPACE_NEEDED_IN_MB = 0x2000099;  // "Temp Space Needed in MB"
constexpr ULONG ATTR_OVERALL_PROGRESS_OPERATION_STATUS = 0x200009A;  // "Overall Progress Operation Status"
constexpr ULONG ATTR_I_O_READ_WRITE_MAX_BUFFER_LENGTH_IN_BYTES = 0x200009B;  // "I/O (read/write) Max Buffer Length In Bytes"
constexpr ULONG ATTR_PROJECT_SIZE_IN_BLOCKS = 0x20000A6;  // "Project Size in Blocks"
constexpr ULONG ATTR_DEFAULT_LANGUAGE_ID = 0x20000A8;  // "Default Language ID"
constexpr ULONG ATTR_UDF_VERSION_TO_USE = 0x20000AC;  // "UDF Version to use"
constexpr ULONG ATTR_FILE_SYSTEM_TYPE = 0x20000B6;  // "File System Type"
constexpr ULONG ATTR_LEAVE_OPEN_CLOSE_SESSION_CLOSE_DISC = 0x20000BB;  // "Leave Open, Close Session, Close Disc"
constexpr ULONG ATTR_PROJECT_TYPE = 0x20000BC;  // "Project Type"
constexpr ULONG ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT = 0x20000BD;  // "File System overhead for a data project"
constexpr ULONG ATTR_POINTER_TO_FILENODE_THAT_IS_A_MASTER = 0x20000BF;  // "Pointer to FileNode that is a Master" (a pointer)
constexpr ULONG ATTR_AUDIO_TRACK_COUNT = 0x20000C0;  // "Audio Track Count"
constexpr ULONG ATTR_MODE1_TRACK_COUNT = 0x20000C1;  // "Mode1 Track Count"
constexpr ULONG ATTR_MODE2XA_TRACK_COUNT = 0x20000C2;  // "Mode2XA Track Count"
constexpr ULONG ATTR_DATA_STREAM_POINTER = 0x20000CE;  // "Data Stream Pointer"
constexpr ULONG ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME = 0x20000D0;  // "AttributeID of the display name"
constexpr ULONG ATTR_MAXIMUM_VOLUME_ID_LENGTH_IN_CHARACTERS_FOR_SELECTED_FILE_SYSTEM = 0x20000DD;  // "Maximum Volume ID Length in characters for selected file system"
constexpr ULONG ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES = 0x20000E1;  // "Filter Based on File Attributes"
constexpr ULONG ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_HIGH_WORD = 0x20000E2;  // "Filter Based on MAX File Size, High WORD"
constexpr ULONG ATTR_FILTER_BASED_ON_MAX_FILE_SIZE_LOW_WORD = 0x20000E3;  // "Filter Based on MAX File Size, Low WORD"
constexpr ULONG ATTR_FILTER_BASED_ON_MIN_FILE_SIZE_HIGH_WORD = 0x20000E4;  // "Filter Based on MIN File Size, High WORD"
constexpr ULONG ATTR_FILTER_BASED_ON_MIN_FILE_SIZE_LOW_WORD = 0x20000E5;  // "Filter Based on MIN File Size, Low WORD"
constexpr ULONG ATTR_NUMBER_OF_CLIENTS_HANDLED = 0x20000E8;  // "Number of clients that already handled this callback"
constexpr ULONG ATTR_CLIENTS_ERROR_CODE = 0x20000E9;  // "Error code returned by clients that already handled this callback"
constexpr ULONG ATTR_PROCESSED_LENGTH_IN_PERCENTAGE = 0x20000EA;  // "Processed Length in percentage"
constexpr ULONG ATTR_FILETIME_HIGH_DWORD = 0x20000ED;  // "FILETIME High DWORD"
constexpr ULONG ATTR_FILETIME_LOW_DWORD = 0x20000EE;  // "FILETIME Low DWORD"
constexpr ULONG ATTR_TRACK_POSITION_INDEX_ON_DISC = 0x20000F1;  // "Track Position Index On Disc"
constexpr ULONG ATTR_NUMBER_OF_BLOCKS_USED_BY_FILES_ON_DISC = 0x20000F2;  // "Number of blocks used by files on disc."
constexpr ULONG ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK = 0x20000FD;  // "Estimated Start Write Address for this track"
constexpr ULONG ATTR_DISC_COUNT = 0x20000FF;  // "Disc Count."
constexpr ULONG ATTR_ATTRIBUTEID_OF_THE_DISPLAY_LAYOUT_PATH_NAME = 0x2000101;  // "AttributeID of the display layout path name"
constexpr ULONG ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES = 0x2000102;  // "Pointer to a WIN32_FIND_DATAW structure for adding offline files"
constexpr ULONG ATTR_HANDLE_VALUE = 0x2000114;  // "Handle Value" (a pointer)
constexpr ULONG ATTR_MAXIMUM_LENGTH = 0x2000122;  // "Maximum Length"
constexpr ULONG ATTR_ADD_SINGLE_FILE_ERROR_RETURN_METHOD = 0x200012C;  // "Add Single File Error Return Method"
// ULONGARRAY
constexpr ULONG ATTR_SUPPORTED_WRITE_METHODS = 0x3000016;  // "Supported Write Methods"
constexpr ULONG ATTR_TRACK_NUMBERS = 0x3000018;  // "Track Numbers"
// STRING
constexpr ULONG ATTR_VENDOR_NAME = 0x4000001;  // "Vendor Name"
constexpr ULONG ATTR_PRODUCT_NAME = 0x4000002;  // "Product Name"
constexpr ULONG ATTR_DRIVE_LETTER = 0x4000005;  // "Drive Letter"
constexpr ULONG ATTR_GENRE_INFORMATION = 0x4000006;  // "Genre Information"
constexpr ULONG ATTR_TITLE = 0x4000008;  // "Title"
constexpr ULONG ATTR_ARTIST_PERFORMER = 0x4000009;  // "Artist/Performer"
constexpr ULONG ATTR_SONG_WRITER = 0x400000A;  // "Song Writer"
constexpr ULONG ATTR_COMPOSER = 0x400000B;  // "Composer"
constexpr ULONG ATTR_ARRANGER = 0x400000C;  // "Arranger"
constexpr ULONG ATTR_CD_TEXT_MESSAGE = 0x400000D;  // "CD-Text Message"
constexpr ULONG ATTR_UPC = 0x400000E;  // "UPC"
constexpr ULONG ATTR_ISRC = 0x400000F;  // "ISRC"
constexpr ULONG ATTR_BARCODE = 0x4000010;  // "Barcode"
constexpr ULONG ATTR_CD_TEXT_IDINFO = 0x4000011;  // "CD-Text IDInfo"
constexpr ULONG ATTR_RESOURCE_PATH = 0x4000012;  // "Resource path"
constexpr ULONG ATTR_ERROR_STRING = 0x4000014;  // "Error String"
constexpr ULONG ATTR_LOG_FILENAME = 0x4000015;  // "Log Filename"
constexpr ULONG ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH = 0x4000016;  // "Temp Path directory ending with a backslash"
constexpr ULONG ATTR_VOLUME_LABEL = 0x400001B;  // "Volume Label"
constexpr ULONG ATTR_VOLUME_SET_LABEL = 0x400001C;  // "Volume Set Label"
constexpr ULONG ATTR_PUBLISHER_ID = 0x400001D;  // "Publisher ID"
constexpr ULONG ATTR_BIBLIOGRAPHIC_FILE_ID = 0x400001E;  // "Bibliographic File ID"
constexpr ULONG ATTR_ABSTRACT_FILE_ID = 0x400001F;  // "Abstract File ID"
constexpr ULONG ATTR_COPYRIGHT_FILE_ID = 0x4000020;  // "Copyright File ID"
constexpr ULONG ATTR_APPLICATION_ID = 0x4000021;  // "Application ID"
constexpr ULONG ATTR_DATA_PREPARER_ID = 0x4000022;  // "Data Preparer ID"
constexpr ULONG ATTR_LONG_NAME = 0x4000025;  // "Long Name"
constexpr ULONG ATTR_SHORT_NAME = 0x4000026;  // "Short Name"
constexpr ULONG ATTR_BACKUP_NAME = 0x4000027;  // "Backup Name"
constexpr ULONG ATTR_ORIGINAL_SOURCE_NAME = 0x4000028;  // "Original Source Name"
constexpr ULONG ATTR_LONG_PATH_NAME = 0x4000029;  // "Long Path Name"
constexpr ULONG ATTR_SHORT_PATH_NAME = 0x400002A;  // "Short Path Name"
constexpr ULONG ATTR_LONG_LAYOUT_PATH_NAME = 0x400002B;  // "Long Layout Path Name"
constexpr ULONG ATTR_SHORT_LAYOUT_PATH_NAME = 0x400002C;  // "Short Layout Path Name"
constexpr ULONG ATTR_FILE_NAME = 0x4000037;  // "File Name"
constexpr ULONG ATTR_NAME = 0x400003F;  // "Name"
constexpr ULONG ATTR_BACKUP_HARD_DRIVE_PATH = 0x4000045;  // "Backup Hard Drive Path"
// 64-bit ULONG
constexpr ULONG ATTR_FILETIME_64_BIT = 0x5000001;  // "FILETIME 64 bit"
constexpr ULONG ATTR_FILE_SIZE_IN_BYTES_64_BIT = 0x5000002;  // "File Size in Bytes 64 bit"
constexpr ULONG ATTR_ORIGINAL_FILE_SIZE_IN_BYTES_64_BIT = 0x5000003;  // "Original File Size in Bytes 64 bit"

// Ids of the codec module's own, which its writers answer; never listed in the table.
constexpr ULONG AttrWriterName = 0x34000001;       // the writer's name ("WAV", "FLAC", ...)
constexpr ULONG AttrWriterExtension = 0x34000003;  // the extension of the files it makes
static_assert(AttributeNamespace(AttrWriterName) == kAttrNamespaceCodec &&
              AttributeValueType(AttrWriterName) == kAttrString);
static_assert(AttributeNamespace(AttrWriterExtension) == kAttrNamespaceCodec &&
              AttributeValueType(AttrWriterExtension) == kAttrString);

// The description table of the shared ids, in ascending order of id, ended by {0, nullptr}.
// An id listed twice (0x400003E) keeps both records; lookups take the first.
struct AttributeDescription {
  ULONG id;
  const char* text;
};
extern const AttributeDescription AttributeDescriptionTable[];
extern const size_t kAttributeDescriptionCount;  // records before the ending one

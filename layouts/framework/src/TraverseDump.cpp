/*
 * Logs the attributes of the folders and files met on a walk. Each hook goes through fixed tables
 * of attribute ids, grouped by the reader they need, and returns BO_OK, so the dump itself gives
 * the walk no reason to stop. A folder's lines come before those of its contents.
 */
#include "framework/TraverseDump.h"

#include "runtime/AttributeIds.h"
#include "runtime/Log.h"
#include "runtime/ReadAttribute.h"

namespace {

constexpr ULONG kFolderTexts[] = {ATTR_LONG_NAME, ATTR_SHORT_NAME, ATTR_LONG_LAYOUT_PATH_NAME,
                                  ATTR_SHORT_LAYOUT_PATH_NAME};
constexpr ULONG kFolderNumbers[] = {ATTR_FILE_COUNT, ATTR_FOLDER_COUNT, ATTR_NUMBER_OF_NODES_IN_FOLDER,
                                    ATTR_ATTRIBUTES, ATTR_NODE_TYPE,    ATTR_NODE_LEVEL_IN_LAYOUT_TREE};
constexpr ULONG kFileTexts[] = {ATTR_LONG_NAME, ATTR_SHORT_NAME, ATTR_ORIGINAL_SOURCE_NAME, ATTR_LONG_PATH_NAME};
constexpr ULONG kFileNumbers[] = {ATTR_ATTRIBUTES, ATTR_NODE_TYPE, ATTR_FILE_FOLDER_AT_LBN, ATTR_FILE_DATA_MODE,
                                  ATTR_NODE_LEVEL_IN_LAYOUT_TREE};
// Ids in this table are read with GetBool and logged as 1 or 0; a new id belongs in the table
// whose reader suits its type.
constexpr ULONG kFileFlags[] = {ATTR_FILE_IS_IMPORTED, ATTR_NODE_IS_TEMPORARILY_DELETED, ATTR_FILE_ON_REMOVABLE_MEDIA,
                                ATTR_FILE_HAS_EMBEDDED_SUBHEADERS, ATTR_FILE_AT_FIXED_LBN};

const char* NameOf(IAttributeContainer* node, ULONG id) {
  // A null name becomes an empty string, since it is printed through a string conversion.
  const char* name = node->GetAttributeName(id);
  return name ? name : "";
}

void DumpText(IAttributeContainer* node, ULONG id, const char16_t* format) {
  // A missing text is logged as an empty value. The format has to take the narrow name first
  // (%50S) and the UTF-16 text second (%s).
  LogLevel2(format, NameOf(node, id), ReadString(node, id).value_or(u""));
}

}  // namespace

HRESULT Traverse_Dump::fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) {
  LogLevel2(u"Traverse_Dump::fn_folder_preprocess\n");
  for (ULONG id : kFolderTexts) DumpText(folder, id, u"\tfolder attribute - %50S -\tvalue: %s\n");
  for (ULONG id : kFolderNumbers) {
    LogLevel2(u"\tfolder attribute - %50S -\tvalue: %d\n", NameOf(folder, id), folder->GetLong(id));
  }
  return BO_OK;
}

HRESULT Traverse_Dump::fn_file(IFolderNode*, ILayoutNode* file, ULONG, uintptr_t) {
  LogLevel2(u"Traverse_Dump::fn_file\n");
  for (ULONG id : kFileTexts) DumpText(file, id, u"\tfile attribute - %50S -\tvalue: %s\n");
  for (ULONG id : kFileNumbers) {
    LogLevel2(u"\tfile attribute - %50S -\tvalue: %d\n", NameOf(file, id), file->GetLong(id));
  }
  for (ULONG id : kFileFlags) {
    LogLevel2(u"\tfile attribute - %50S -\tvalue: %d\n", NameOf(file, id), file->GetBool(id) ? 1 : 0);
  }
  return BO_OK;
}

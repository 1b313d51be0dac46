#pragma once
// Traverse_Dump: a diagnostic walk that writes the main attributes of every folder and file
// to the log (level 2). The library itself constructs none.
#include "framework/Traverse.h"

class Traverse_Dump : public Traverse {
 public:
  using Traverse::Traverse;
  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;
};

#pragma once
// Small engine layout trees for the layout tests, from the one builder of the test support:
// offline files (no source file on disk) in the engine stand-in's file-system object.
#include <string>
#include <vector>

#include "engine/EngineTestHelpers.h"
#include "support/LayoutTreeBuilder.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace layouttest {

using tmtest::AddFile;
using tmtest::AddFolder;
using tmtest::BuildMixed;
using enginetest::Text;
using enginetest::Tree;

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

inline InterfacePtr<IProgress> NewProgress() { return enginetest::Make<IProgress>(CLSID_Progress); }

}  // namespace layouttest

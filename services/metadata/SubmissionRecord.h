#pragma once
// The record the disc-metadata service keeps of one submission: UTF-8 lines, read from the
// submitted start list and CD-Text when the submission is made, ended by an empty line:
//
//   start-list: 150 160 180
//   option 1: 0
//   option 2: 1
//   block 1 language: 9
//   block 1 disc title: ...
//   block 1 disc performer: ...
//   block 1 track 1 title: ...
//   block 1 track 1 performer: ...
//   ...
//
// Blocks are the disc's CD-Text blocks in block order: the languages of its
// AttrCdTextLanguageOrder, then those of the disc's and the tracks' blocks not listed there,
// at most eight (a disc holds no more). A text missing from a block is recorded empty. Texts
// never break a line: a backslash is written "\\", a control character "\n", "\r", "\t" or
// "\xHH".
#include <string>

#include "runtime/CdTextContainer.h"

namespace discmetadata {

constexpr size_t kMaxBlocks = 8;
constexpr size_t kMaxStartListNumbers = 100;  // 99 tracks and the end of the last

// Whether text is a start list: decimal numbers of at most ten digits each, separated by
// single blanks, at least one and at most kMaxStartListNumbers.
bool IsStartList(std::u16string_view text);

// The record of a submission; BO_E_INVALIDARG for a start list that is none or a null
// container, else the first failure reading the container's languages or tracks.
HRESULT MakeRecord(std::u16string_view startList, ICdTextContainer* cdText, bool option1, bool option2,
                   std::string* record);

// text as UTF-8 that never breaks a record line.
std::string EscapeText(std::u16string_view text);

}  // namespace discmetadata

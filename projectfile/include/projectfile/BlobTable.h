#pragma once
// Name tables of legacy binary project files: entries name a source folder by its index.
// Older files hold a flat list of path texts (CStringListBlob), later ones folder records
// with a name and the index of their parent (CRecordListBlob). Each legacy reader owns its
// own table.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Types.h"

class CBlobTable {
 public:
  virtual ~CBlobTable() = default;
  // Text of an item; an index outside the table gives an empty text.
  virtual std::string ItemText(ULONG index) const = 0;
  virtual void Clear() = 0;
  // Clears the table and reads its serialised form from at most size bytes. Answers the
  // number of bytes read, 0 when the form does not fit or cannot be read (the table is then
  // left empty).
  virtual size_t Load(const uint8_t* bytes, size_t size) = 0;
  virtual size_t Count() const = 0;
  virtual bool IsFolderRecordForm() const = 0;
};

class CStringListBlob : public CBlobTable {
 public:
  std::string ItemText(ULONG index) const override;
  void Clear() override;
  size_t Load(const uint8_t* bytes, size_t size) override;
  size_t Count() const override { return m_items.size(); }
  bool IsFolderRecordForm() const override { return false; }

 private:
  std::deque<std::string> m_items;
  std::string m_current;
  LONG m_currentIndex = -1;
};

class CKeyedRecord {
 public:
  virtual ~CKeyedRecord() = default;
  std::string name;
  ULONG value = 0;  // index of the parent record; 0xFFFFFFFF for none
  std::map<std::string, ULONG> pairs;
};

class CRecordListBlob : public CBlobTable {
 public:
  static constexpr ULONG kNoParent = 0xFFFFFFFFu;
  // A key length from this value on marks a record that cannot be read.
  static constexpr uint32_t kBadKeyLength = 0xFFFFFFFCu;

  std::string ItemText(ULONG index) const override;
  void Clear() override;
  size_t Load(const uint8_t* bytes, size_t size) override;
  size_t Count() const override { return m_records.size(); }
  bool IsFolderRecordForm() const override { return true; }

 private:
  std::vector<std::unique_ptr<CKeyedRecord>> m_records;
  std::unordered_map<std::string, size_t> m_byName;
};

// A new empty table of the folder-record form when folderRecords is set, else a flat list.
std::unique_ptr<CBlobTable> CreateBlobTable(bool folderRecords);

// The layout text's disc ranges and the names special files are enciphered under.
#include <gtest/gtest.h>

#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "support/LayoutTreeBuilder.h"
#include "writers/DiscWriter.h"

namespace {

class TextOwner : public IWriterOwner {
 public:
  ULONG FeatureFlags() const override { return 0; }
  void SetFeatureBits(ULONG) override {}
  HRESULT AdviseSinks(IBoUnknown*) override { return BO_OK; }
  HRESULT UnadviseSinks(IBoUnknown*) override { return BO_OK; }
  std::u16string* LayoutText() override { return &text; }
  std::u16string text;
};

TEST(LayoutTextTest, FileRecordsArePatchedOnlyAtTheirOwnRecord) {
  InterfacePtr<IProjectEngine> project;
  ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()), BO_OK);
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(GetRootFolder(project.Get(), root.Put()), BO_OK);
  InterfacePtr<IFolderNode> sub = tmtest::AddFolder(root.Get(), u"sub");
  InterfacePtr<ILayoutNode> c;
  ASSERT_EQ(tmtest::AddFile(sub.Get(), u"c", c.Put()), BO_OK);
  TextOwner owner;
  // Record b's name holds the key of record c: only c's own record may take c's range.
  owner.text =
      u"<top>=x\r\n\"a\"=\"s\",1,#00-00,\r\n<sub>=x\r\n\"b\"=\"c\"=\"x\",1,#00-00,\r\n\"c\"=\"y\",1,#00-00,\r\n";
  CRTProject writer(project.Get(), 0, &owner);
  writer.SeekFolderInText(sub.Get(), true);
  writer.SeekFileInText(c.Get());
  writer.PatchDiscNumber(1);
  writer.PatchDiscNumber(2);
  EXPECT_EQ(owner.text,
            u"<top>=x\r\n\"a\"=\"s\",1,#00-00,\r\n<sub>=x\r\n\"b\"=\"c\"=\"x\",1,#00-00,\r\n\"c\"=\"y\",1,#01-02,\r\n");
  // A file with no record patches nothing.
  InterfacePtr<ILayoutNode> missing;
  ASSERT_EQ(tmtest::AddFile(sub.Get(), u"missing", missing.Put()), BO_OK);
  const std::u16string before = owner.text;
  writer.SeekFileInText(missing.Get());
  writer.PatchDiscNumber(3);
  EXPECT_EQ(owner.text, before);
}

TEST(LayoutTextTest, SpecialFileCipherNames) {
  struct Case {
    const char16_t* name;
    ULONG flags;
    const char16_t* expected;  // null: written plain
  };
  const Case cases[] = {
      {u"Encrypt.id", 0x2, u"Encrypt.id"},
      {u"Encrypt.id", 0x2 | 0x400, nullptr},
      {u"LAYOUT.kfl", 0x2 | 0x4, u"LAYOUT.$cr"},
      {u"layout_3.inf", 0x2 | 0x4 | 0x400, u"layout_3.$cr"},
      // A backup's master file names its source folders and history.
      {u"LAYOUT.kfl", 0x2 | 0x4 | 0x400, u"LAYOUT.$cr"},
      {u"LAYOUT.kfl", 0x2 | 0x400, nullptr},
      // An earlier session's enciphered layout file is never enciphered again.
      {u"LAYOUT_2.$CR", 0x2 | 0x4 | 0x400, nullptr},
      {u"LAYOUT.$cr", 0x2 | 0x4, nullptr},
      {u"LAYOUT.kfl", 0x4, nullptr},
      {u"readme.txt", 0x2 | 0x4, nullptr},
  };
  for (const Case& c : cases) {
    auto name = SpecialFileCipherName(c.name, c.flags);
    if (!c.expected) {
      EXPECT_FALSE(name) << std::hex << c.flags;
    } else {
      EXPECT_EQ(name.value_or(u""), c.expected);
    }
  }
}

}  // namespace

/*
 * Attributes are copied from one container to another, and the tests check which values arrive and
 * which failures end the copy. CFaultyContainer stands on either side and makes a chosen call
 * fail, while its other calls go through to the normal container behaviour. Fill supplies one
 * value of each kind in a fixed order, which lets a test tell how far a copy got. The last test
 * covers the conversion of UTF-16 text to ANSI.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/AttributeForwarder.h"
#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr ULONG kLongId = 0x2000010;
constexpr ULONG kStringId = 0x4000001;
constexpr ULONG kLongLongId = 0x5000001;
constexpr ULONG kBoolId = 0x0000002;
constexpr ULONG kArrayId = 0x3000002;
constexpr ULONG kDataId = 0x1000002;

InterfacePtr<IAttributeContainer> NewStore() { return InterfacePtr<IAttributeContainer>(new AttributeStore()); }

// A container that fails chosen calls and otherwise keeps its values.
class CFaultyContainer : public CAttributeForwarder<CFaultyContainer, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CFaultyContainer";
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override {
    if (index == m_failIndex) return BO_E_OUTOFRANGE;
    return CAttributeForwarder::GetAttributeByIndex(index, id, type);
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    if (m_failStrings) return BO_E_ATTRIBUTELOCKED;
    return CAttributeForwarder::SetString(id, text);
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    if (m_noStrings) return BO_E_INVALIDARG;
    return CAttributeForwarder::GetString(id, text);
  }
  // An index these small containers do not reach, so listing works until a test sets another one.
  ULONG m_failIndex = 0xFFFFFFFFu;
  bool m_failStrings = false;
  bool m_noStrings = false;
};

// The raw pointer is there to set the failure switches; it owns nothing and is valid while the
// returned container lives.
InterfacePtr<IAttributeContainer> NewFaulty(CFaultyContainer** object) {
  InterfacePtr<CFaultyContainer> container;
  EXPECT_EQ(MakeObject<CFaultyContainer>(container.Put()), BO_OK);
  *object = static_cast<CFaultyContainer*>(container.Get());
  return container;
}

// The order matters to the failure tests: the long comes first, so a copy that ends at index 1 has
// moved it alone, and the bool comes after the string, so it shows whether a copy went on past the
// string.
void Fill(IAttributeContainer* c) {
  const ULONG values[] = {1, 2};
  const BYTE bytes[] = {9};
  c->SetLong(kLongId, 5);
  c->SetString(kStringId, u"kept");
  c->SetLongLong(kLongLongId, 1ull << 40);
  c->SetBool(kBoolId, true);
  c->SetLongArray(kArrayId, values, 2);
  c->SetData(kDataId, bytes, 1);
}

TEST(PlatformWrappersTest, ExcludedIdsAndOtherTypesAreNotCopied) {
  auto source = NewStore();
  source->SetLong(kLongId, 5);
  source->SetString(kStringId, u"kept");
  source->SetLongLong(kLongLongId, 1ull << 40);
  auto target = NewStore();
  const ULONG excluded[] = {kLongId};
  // One of three values arrives: the long is on the excluded list and the 64-bit value is of a
  // kind that is not copied.
  EXPECT_EQ(CopyAttributesExcept(source.Get(), target.Get(), excluded), BO_OK);
  EXPECT_EQ(target->GetAttributeCount(), 1u);
  EXPECT_EQ(ReadString(target.Get(), kStringId), u"kept");
}

TEST(PlatformWrappersTest, WithoutAListEveryValueOfTheFirstFiveCodesIsCopied) {
  auto source = NewStore();
  Fill(source.Get());
  auto target = NewStore();
  target->SetLong(0x2000099, 77);
  EXPECT_EQ(CopyAttributesExcept(source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(target->GetLong(kLongId), 5u);
  EXPECT_TRUE(target->GetBool(kBoolId));
  EXPECT_EQ(target->GetLongLong(kLongLongId), 0u);  // 64-bit values are passed over
  EXPECT_EQ(target->GetLong(0x2000099), 77u);        // values the source lacks stay
  // Five of the six source values were added to the one the target already had.
  EXPECT_EQ(target->GetAttributeCount(), 6u);
}

TEST(PlatformWrappersTest, AStringTheSourceDoesNotGiveIsPassedOver) {
  CFaultyContainer* faulty = nullptr;
  auto source = NewFaulty(&faulty);
  Fill(source.Get());
  // Switched on after Fill. A string that cannot be read is skipped, whereas one that cannot be
  // set ends the copy, as the next test shows.
  faulty->m_noStrings = true;
  auto target = NewStore();
  EXPECT_EQ(CopyAttributesExcept(source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(target->GetLong(kLongId), 5u);
  char16_t* text = nullptr;
  EXPECT_NE(target->GetString(kStringId, &text), BO_OK);
  EXPECT_TRUE(target->GetBool(kBoolId));  // the copy went on after the string
}

TEST(PlatformWrappersTest, TheFirstFailingSetEndsTheCopy) {
  auto source = NewStore();
  Fill(source.Get());
  CFaultyContainer* faulty = nullptr;
  auto target = NewFaulty(&faulty);
  faulty->m_failStrings = true;
  // The target's own code comes back unchanged, and values set before the failure stay: nothing is
  // rolled back.
  EXPECT_EQ(CopyAttributesExcept(source.Get(), target.Get()), BO_E_ATTRIBUTELOCKED);
  EXPECT_EQ(target->GetLong(kLongId), 5u);
  EXPECT_FALSE(target->GetBool(kBoolId));  // set after the string in the source's order
}

TEST(PlatformWrappersTest, AFailingReadOfTheListEndsTheCopyWithItsCode) {
  CFaultyContainer* faulty = nullptr;
  auto source = NewFaulty(&faulty);
  Fill(source.Get());
  // Index 0 is read and copied before index 1 fails, so the listing and the copying go hand in
  // hand and the target keeps one value.
  faulty->m_failIndex = 1;
  auto target = NewStore();
  EXPECT_EQ(CopyAttributesExcept(source.Get(), target.Get()), BO_E_OUTOFRANGE);
  EXPECT_EQ(target->GetAttributeCount(), 1u);
  EXPECT_EQ(target->GetLong(kLongId), 5u);
  EXPECT_EQ(CopyAttributesExcept(nullptr, target.Get()), BO_E_INVALIDARG);
}

TEST(PlatformWrappersTest, AnsiConversionLeavesTheOutputOnFailure) {
  std::string out = "old";
  // Empty text counts as a failure here, so a caller cannot take false to mean that a character
  // was unconvertible.
  EXPECT_FALSE(WStringToAnsi(u"", out));
  EXPECT_EQ(out, "old");
  EXPECT_FALSE(WStringToAnsi(u"\u4e00", out));
  EXPECT_EQ(out, "old");
  // The accented letter becomes E9 and the euro sign 80, their codes in Windows-1252; the Chinese
  // character above has none there and fails.
  EXPECT_TRUE(WStringToAnsi(u"caf\u00e9 \u20ac", out));
  EXPECT_EQ(out, "caf\xE9 \x80");
  EXPECT_FALSE(WideToAnsi(nullptr, out));
  EXPECT_TRUE(WideToAnsi(u"x", out));
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(IsUnicodePlatform());
}

}  // namespace

// The snapshot enumerator: walks over lists of several lengths as one table, the null out
// pointers, and the items' references (kept while the enumerator lives, dropped with it).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/Enumerator.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

namespace {

struct IItem : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x5A1E0001, 0x0C0D, 0x4E0F, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual int Number() = 0;
};

// Raised by the constructor of CItem and lowered by its destructor, so 0 at the end of a test
// means that no item was leaked.
int g_alive = 0;

class CItem : public CObject<CItem, IItem> {
 public:
  static constexpr const char16_t* kClassName = u"CItem";
  explicit CItem(int number) : m_number(number) { ++g_alive; }
  ~CItem() override { --g_alive; }
  int Number() override { return m_number; }

 private:
  int m_number;
};

// Builds items numbered from 1 to count. The local pointer drops its reference at the end of each
// pass, which leaves the vector as the sole owner.
InterfacePtrVector<IItem> Items(int count) {
  InterfacePtrVector<IItem> items;
  for (int i = 1; i <= count; ++i) {
    InterfacePtr<CItem> item;
    EXPECT_EQ(MakeObject<CItem>(item.Put(), i), BO_OK);
    items.emplace_back(item.Get());
  }
  return items;
}

// Returns the number of the current item, 0 when Current fails, or -1 when the item does not
// answer IItem. The result of Current goes to hr.
int CurrentNumber(IEnumerator* e, HRESULT* hr) {
  // A value that is neither null nor a real object, so the check below proves that a failing
  // Current writes null itself.
  IBoUnknown* raw = reinterpret_cast<IBoUnknown*>(1);
  *hr = e->Current(&raw);
  if (*hr != BO_OK) {
    EXPECT_EQ(raw, nullptr);
    return 0;
  }
  InterfacePtr<IBoUnknown> item;
  // Current returns a reference that the caller owns; Attach takes it over without adding another,
  // so it is released once.
  item.Attach(raw);
  InterfacePtr<IItem> typed;
  EXPECT_EQ(typed.QueryFrom(item.Get()), BO_OK);
  return typed ? typed->Number() : -1;
}

TEST(EnumeratorTest, WalksTheListAndStopsPastItsEnd) {
  struct Case {
    int count;
    std::vector<HRESULT> nexts;  // results of successive Next calls from the first item
  };
  const Case cases[] = {
      {0, {E_FAIL, E_FAIL}},
      {1, {E_FAIL, E_FAIL}},
      {3, {BO_OK, BO_OK, E_FAIL, E_FAIL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    InterfacePtr<IEnumerator> e;
    ASSERT_EQ(MakeEnumerator(Items(c.count), e.Put()), BO_OK);
    // Starts at a value no case uses, so a count of 0 has to be written to pass.
    ULONG count = 99;
    EXPECT_EQ(e->GetCount(&count), BO_OK);
    EXPECT_EQ(count, static_cast<ULONG>(c.count));
    EXPECT_EQ(e->GetCount(nullptr), BO_OK);

    HRESULT hr = BO_OK;
    EXPECT_EQ(CurrentNumber(e.Get(), &hr), c.count ? 1 : 0);
    EXPECT_EQ(hr, c.count ? BO_OK : E_FAIL);
    for (size_t i = 0; i < c.nexts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(e->Next(), c.nexts[i]);
      const bool onItem = c.nexts[i] == BO_OK;
      // The walk starts on item 1, so the Next call with index i lands on item i + 2: index 0
      // gives 2 and index 1 gives 3. Past the end Current fails, and stays that way until Reset.
      EXPECT_EQ(CurrentNumber(e.Get(), &hr), onItem ? static_cast<int>(i) + 2 : 0);
      EXPECT_EQ(hr, onItem ? BO_OK : E_FAIL);
    }
    EXPECT_EQ(e->Reset(), BO_OK);
    EXPECT_EQ(CurrentNumber(e.Get(), &hr), c.count ? 1 : 0);
    EXPECT_EQ(hr, c.count ? BO_OK : E_FAIL);
  }
  EXPECT_EQ(g_alive, 0);
}

TEST(EnumeratorTest, NullOutPointersAreRefused) {
  InterfacePtr<IEnumerator> e;
  // The list passed in must be released on this failure too, which the final count of living items
  // covers.
  EXPECT_EQ(MakeEnumerator(Items(1), static_cast<IEnumerator**>(nullptr)), BO_E_INVALIDARG);
  ASSERT_EQ(MakeEnumerator(Items(1), e.Put()), BO_OK);
  EXPECT_EQ(e->Current(nullptr), E_POINTER);
  e = nullptr;
  EXPECT_EQ(g_alive, 0);
}

TEST(EnumeratorTest, ItemsLiveAsLongAsTheEnumeratorAndNoLonger) {
  InterfacePtrVector<IItem> source = Items(2);
  IItem* first = source[0].Get();  // not owning: watched for its count
  first->AddRef();
  // AddRef followed by Release reads the count without changing it. At this point source holds the
  // only reference.
  const ULONG before = first->Release();
  InterfacePtr<IEnumerator> e;
  ASSERT_EQ(MakeEnumerator(source, e.Put()), BO_OK);
  // From here the enumerator alone keeps the items alive, and with them the raw pointer first.
  source.clear();
  EXPECT_EQ(g_alive, 2);
  HRESULT hr = BO_OK;
  EXPECT_EQ(CurrentNumber(e.Get(), &hr), 1);
  // The enumerator holds one reference on each item, whatever its walks did.
  first->AddRef();
  // The enumerator's reference has replaced the one from source, so the count is the same as
  // before. A reference leaked by CurrentNumber would raise it.
  EXPECT_EQ(first->Release(), before);
  // A snapshot: items added to a list later do not show.
  source = Items(1);
  ULONG count = 0;
  e->GetCount(&count);
  EXPECT_EQ(count, 2u);
  source.clear();
  e = nullptr;
  EXPECT_EQ(g_alive, 0);
}

}  // namespace

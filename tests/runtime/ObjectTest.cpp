#include <gtest/gtest.h>

#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

namespace {

struct IFirst : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
  virtual int First() = 0;
};
struct IDerivedFirst : IFirst {
  using Base = IFirst;
  static constexpr GUID kIid = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
  virtual int Second() = 0;
};
struct IOther : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
  virtual int Other() = 0;
};
constexpr GUID kUnknownIid = {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};

struct IMissing : IBoUnknown {
  static constexpr GUID kIid = kUnknownIid;
};

int g_destroyed = 0;

class CThing : public CObject<CThing, IDerivedFirst, IOther> {
 public:
  static constexpr const char16_t* kClassName = u"CThing";
  ~CThing() override { ++g_destroyed; }
  int First() override { return 1; }
  int Second() override { return 2; }
  int Other() override { return 3; }
};

// A new CThing seen through I: empty, and the thing destroyed again, when it does not answer I.
template <class I>
InterfacePtr<I> NewThing() {
  InterfacePtr<CThing> made;
  EXPECT_EQ(MakeObject<CThing>(made.Put()), BO_OK);
  return InterfacePtr<I>(made);
}

class ObjectTest : public testing::Test {
 protected:
  void SetUp() override { g_destroyed = 0; }
};

TEST_F(ObjectTest, RootAnswersFirstInterfaceAndChainsAnswerBases) {
  InterfacePtr<IDerivedFirst> thing = NewThing<IDerivedFirst>();
  ASSERT_TRUE(thing);
  void* root = nullptr;
  void* first = nullptr;
  void* other = nullptr;
  ASSERT_EQ(thing->QueryInterface(IBoUnknown::kIid, &root), BO_OK);
  ASSERT_EQ(thing->QueryInterface(IFirst::kIid, &first), BO_OK);
  ASSERT_EQ(thing->QueryInterface(IOther::kIid, &other), BO_OK);
  EXPECT_EQ(root, static_cast<void*>(thing.Get()));
  EXPECT_EQ(first, static_cast<void*>(static_cast<IFirst*>(thing.Get())));
  EXPECT_NE(other, root);
  EXPECT_EQ(static_cast<IOther*>(other)->Other(), 3);
  // Through the second pointer, the main interface gives the object start.
  void* again = nullptr;
  ASSERT_EQ(static_cast<IOther*>(other)->QueryInterface(IDerivedFirst::kIid, &again), BO_OK);
  EXPECT_EQ(again, root);
  EXPECT_EQ(static_cast<CThing*>(thing.Get())->RefCount(), 5);
  static_cast<IDerivedFirst*>(root)->Release();
  static_cast<IFirst*>(first)->Release();
  static_cast<IOther*>(other)->Release();
  static_cast<IDerivedFirst*>(again)->Release();
  EXPECT_EQ(static_cast<CThing*>(thing.Get())->RefCount(), 1);
  thing = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectTest, MissingInterfaceAndNullOut) {
  InterfacePtr<IOther> thing = NewThing<IOther>();
  ASSERT_TRUE(thing);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(thing->QueryInterface(kUnknownIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(thing->QueryInterface(IOther::kIid, nullptr), E_POINTER);
  // An object that does not answer the requested interface is destroyed again.
  EXPECT_FALSE(NewThing<IMissing>());
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectTest, InterfacePtrAssignAndQueryFrom) {
  InterfacePtr<IDerivedFirst> a = NewThing<IDerivedFirst>();
  ASSERT_TRUE(a);
  auto* object = static_cast<CThing*>(a.Get());
  a.Assign(a.Get());  // the pointer it already holds: no change
  EXPECT_EQ(object->RefCount(), 1);
  InterfacePtr<IOther> other;
  EXPECT_EQ(other.QueryFrom(a), BO_OK);
  EXPECT_EQ(object->RefCount(), 2);
  InterfacePtr<IOther> empty;
  EXPECT_EQ(other.QueryFrom(empty), E_NOINTERFACE);  // a failed query empties the pointer
  EXPECT_FALSE(other);
  EXPECT_EQ(object->RefCount(), 1);
  InterfacePtr<IOther> converted(a);
  EXPECT_TRUE(converted);
  EXPECT_EQ(object->RefCount(), 2);
}

// An object whose QueryInterface answers a chosen code, with or without a pointer, the way the
// attribute store answers BO_E_NOTFOUND with a null object.
class OddAnswers : public IOther {
 public:
  OddAnswers(HRESULT answer, bool givePointer) : m_answer(answer), m_givePointer(givePointer) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = m_givePointer ? static_cast<IOther*>(this) : nullptr;
    if (m_givePointer) AddRef();
    return m_answer;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }
  int Other() override { return 0; }
  ULONG m_refs = 1;

 private:
  HRESULT m_answer;
  bool m_givePointer;
};

TEST_F(ObjectTest, QueryFromSucceedsOnlyWithResultZeroAndAPointer) {
  struct Case {
    HRESULT answer;
    bool pointer;
    HRESULT expected;
    bool held;
  };
  const Case cases[] = {
      {BO_OK, true, BO_OK, true},
      {BO_E_NOTFOUND, false, BO_E_NOTFOUND, false},               // a positive failure is a failure
      {BO_OK, false, E_NOINTERFACE, false},   // success without an object is not success
      {BO_E_BUSY, true, BO_E_BUSY, false},                // a pointer handed out with a failure is released again
  };
  for (const Case& c : cases) {
    OddAnswers source(c.answer, c.pointer);
    InterfacePtr<IOther> target = NewThing<IOther>();  // the old pointer goes in every case
    ASSERT_TRUE(target);
    EXPECT_EQ(target.QueryFrom(&source), c.expected);
    EXPECT_EQ(static_cast<bool>(target), c.held);
    target = nullptr;
    EXPECT_EQ(source.m_refs, 1u);
  }
  EXPECT_EQ(g_destroyed, 4);
}

}  // namespace

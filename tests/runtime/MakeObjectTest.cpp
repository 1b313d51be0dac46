/*
 * Tests how MakeObject builds an object, runs its Initialize if it has one and reports failures.
 * The probe classes follow g_script, which says what the constructor and Initialize do, and count
 * their calls in global counters. MakeAndCheck makes one object, checks it and releases it again,
 * after which the test compares the counters with the table. A script has to be set before the
 * making it is meant for, and the fixture resets script and counters before each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

namespace {

struct IProbe : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x5B1E0A77, 0x2C4D, 0x4E19, {0x8F, 0x31, 0x60, 0x0D, 0x7A, 0x12, 0x9C, 0x01}};
  virtual ULONG Value() = 0;
};

// What a step of the making does: nothing, answer a failure, or throw.
enum class Step { kOk, kFail, kThrowCode, kThrowBadAlloc, kThrowForeign };

struct Script {
  Step constructor = Step::kOk;
  Step initialize = Step::kOk;
};
Script g_script;
int g_constructed = 0;
int g_destroyed = 0;
int g_initialized = 0;

constexpr HRESULT kInitializeFailure = BO_E_NOTREADY;
constexpr HRESULT kThrownCode = BO_E_WRONGDISC;

// Returns or throws as the step says. The constructors ignore the returned value, so kFail has an
// effect only in Initialize; a constructor can fail only by throwing.
HRESULT Perform(Step step) {
  switch (step) {
    case Step::kOk:
      return BO_OK;
    case Step::kFail:
      return kInitializeFailure;
    case Step::kThrowCode:
      throw kThrownCode;
    case Step::kThrowBadAlloc:
      throw std::bad_alloc();
    case Step::kThrowForeign:
      throw std::runtime_error("not a result code");
  }
  return BO_OK;
}

// Counts its lives; its constructor and Initialize do what the script says.
class CScripted : public CObject<CScripted, IProbe> {
 public:
  static constexpr const char16_t* kClassName = u"CScripted";
  explicit CScripted(ULONG value = 1) : m_value(value) {
    // Runs before the count goes up, so a throwing constructor is not counted. C++ does not run
    // the destructor of an object whose constructor threw, so g_destroyed stays in step.
    Perform(g_script.constructor);
    ++g_constructed;
  }
  ~CScripted() override { ++g_destroyed; }
  HRESULT Initialize() {
    // Counted before the step is performed, so a call that fails or throws still shows as one
    // call.
    ++g_initialized;
    EXPECT_EQ(RefCount(), 1);  // the object is counted before it initializes
    return Perform(g_script.initialize);
  }
  ULONG Value() override { return m_value; }

 private:
  ULONG m_value;
};

// No Initialize: made by its constructor alone.
class CPlain : public CObject<CPlain, IProbe> {
 public:
  static constexpr const char16_t* kClassName = u"CPlain";
  explicit CPlain(ULONG value = 2) : m_value(value) {
    Perform(g_script.constructor);
    ++g_constructed;
  }
  ~CPlain() override { ++g_destroyed; }
  ULONG Value() override { return m_value; }

 private:
  ULONG m_value;
};

// Takes its argument in Initialize, not in its constructor.
class CInitializedWith : public CObject<CInitializedWith, IProbe> {
 public:
  static constexpr const char16_t* kClassName = u"CInitializedWith";
  CInitializedWith() { ++g_constructed; }
  ~CInitializedWith() override { ++g_destroyed; }
  HRESULT Initialize(ULONG value) {
    ++g_initialized;
    m_value = value;
    return Perform(g_script.initialize);
  }
  ULONG Value() override { return m_value; }

 private:
  ULONG m_value = 0;
};

// Its memory cannot be had.
class CNoMemory : public CObject<CNoMemory, IProbe> {
 public:
  static constexpr const char16_t* kClassName = u"CNoMemory";
  // Fails before the constructor can start, so the case expects no constructed object. The class
  // needs no destructor count for the same reason.
  static void* operator new(size_t) { throw std::bad_alloc(); }
  static void operator delete(void* p) { ::operator delete(p); }
  CNoMemory() { ++g_constructed; }
  ULONG Value() override { return 0; }
};

class MakeObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    // Called by the test framework before each test and again by the table test before each of its
    // cases.
    g_script = {};
    g_constructed = g_destroyed = g_initialized = 0;
  }
};

template <class T, class... Args>
HRESULT MakeAndCheck(ULONG expectedValue, Args... args) {
  // The local pointer releases the object on return, so the destructor has already been counted
  // when the caller compares g_destroyed with g_constructed.
  InterfacePtr<T> object;
  HRESULT hr = MakeObject<T>(object.Put(), args...);
  if (hr != BO_OK) {
    EXPECT_FALSE(object) << "a failed making hands out nothing";
    return hr;
  }
  EXPECT_TRUE(object);
  // EXPECT_TRUE does not leave the function, so a null object has to be caught here before it is
  // used.
  if (!object) return hr;
  EXPECT_EQ(object->RefCount(), 1) << "the caller holds the one reference";
  EXPECT_EQ(object->Value(), expectedValue);
  return hr;
}

TEST_F(MakeObjectTest, ResultsAndLivesFollowTheSteps) {
  struct Case {
    const char* name;
    Script script;
    std::function<HRESULT()> make;
    HRESULT expected;
    int constructed;  // constructors that ran to their end
    int initialized;  // Initialize calls
  };
  // The first number is the expected value and the second the argument. 5, 6 and 7 differ from the
  // classes' defaults 1, 2 and 0, so a lost argument would be noticed.
  auto scripted = [] { return MakeAndCheck<CScripted>(5, 5u); };
  auto plain = [] { return MakeAndCheck<CPlain>(6, 6u); };
  auto initializedWith = [] { return MakeAndCheck<CInitializedWith>(7, 7u); };
  const Case cases[] = {
      {"initialize ok", {Step::kOk, Step::kOk}, scripted, BO_OK, 1, 1},
      {"initialize answers a failure", {Step::kOk, Step::kFail}, scripted, kInitializeFailure, 1, 1},
      {"initialize throws a code", {Step::kOk, Step::kThrowCode}, scripted, kThrownCode, 1, 1},
      {"initialize throws bad_alloc", {Step::kOk, Step::kThrowBadAlloc}, scripted, BO_E_OUTOFMEMORY, 1, 1},
      {"initialize throws a foreign exception", {Step::kOk, Step::kThrowForeign}, scripted, BO_E_BUSY, 1, 1},
      {"constructor throws a code", {Step::kThrowCode, Step::kOk}, scripted, kThrownCode, 0, 0},
      {"constructor throws bad_alloc", {Step::kThrowBadAlloc, Step::kOk}, scripted, BO_E_OUTOFMEMORY, 0, 0},
      {"constructor throws a foreign exception", {Step::kThrowForeign, Step::kOk}, scripted, BO_E_BUSY, 0, 0},
      {"no initialize", {Step::kOk, Step::kOk}, plain, BO_OK, 1, 0},
      {"no initialize, constructor throws a code", {Step::kThrowCode, Step::kOk}, plain, kThrownCode, 0, 0},
      {"arguments to initialize", {Step::kOk, Step::kOk}, initializedWith, BO_OK, 1, 1},
      {"arguments to initialize, which fails", {Step::kOk, Step::kFail}, initializedWith, kInitializeFailure, 1, 1},
      {"no memory for the object", {}, [] { return MakeAndCheck<CNoMemory>(0); }, BO_E_OUTOFMEMORY, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets what the previous case left behind. It must come before the script is set, because it
    // clears the script too.
    SetUp();
    g_script = c.script;
    EXPECT_EQ(c.make(), c.expected);
    EXPECT_EQ(g_constructed, c.constructed);
    EXPECT_EQ(g_initialized, c.initialized);
    // Every object that was built is destroyed exactly once: by its last Release after a
    // success, by the factory after a failed Initialize.
    EXPECT_EQ(g_destroyed, g_constructed);
  }
}

TEST_F(MakeObjectTest, NullOutMakesNothing) {
  EXPECT_EQ(MakeObject<CScripted>(static_cast<CScripted**>(nullptr)), BO_E_INVALIDARG);
  EXPECT_EQ(g_constructed, 0);
}

TEST_F(MakeObjectTest, OutIsClearedWhenTheMakingFails) {
  InterfacePtr<CPlain> held;
  ASSERT_EQ(MakeObject<CPlain>(held.Put()), BO_OK);
  CPlain* out = held.Get();  // not owned: the slot's old value, overwritten
  // Set only after the first object was made, so just the second making fails. The first object
  // stays with held, which releases it at the end even though out is cleared.
  g_script.constructor = Step::kThrowCode;
  EXPECT_EQ(MakeObject<CPlain>(&out), kThrownCode);
  EXPECT_EQ(out, nullptr);
}

struct IFwdProbe : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x5B1E0A77, 0x2C4D, 0x4E19, {0x8F, 0x31, 0x60, 0x0D, 0x7A, 0x12, 0x9C, 0x02}};
};

class CCarrier : public CAttributeForwarder<CCarrier, IFwdProbe> {
 public:
  static constexpr const char16_t* kClassName = u"CCarrier";
  // Stores an attribute during Initialize and passes on the result of SetLong, so the making
  // succeeds only if the store can already be written at that point.
  HRESULT Initialize() { return SetLong(0x2000001, 3); }
};

TEST_F(MakeObjectTest, AttributeCarrierInitializesOverItsStore) {
  InterfacePtr<CCarrier> carrier;
  ASSERT_EQ(MakeObject<CCarrier>(carrier.Put()), BO_OK);
  EXPECT_EQ(carrier->GetLong(0x2000001), 3u);
  EXPECT_EQ(carrier->RefCount(), 1);
}

}  // namespace

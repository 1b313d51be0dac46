/*
 * Drives the class factory lookup and the detach sequence directly, without loading a library. The
 * first test looks up ids in kTable, whose makers succeed, are null or throw, and checks the
 * result code, the logger callback, the out pointer and g_alive, the count of living CProbeA
 * objects. The second runs a list of steps, two of which throw, and compares the order in which
 * they left their names.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/LibraryEntry.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

namespace {

struct IProbeA : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x6c1f0e20, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
};
constexpr GUID kOtherIid = {0x6c1f0e21, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kMade = {0x6c1f0e30, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kNotBuilt = {0x6c1f0e31, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kThrowsCode = {0x6c1f0e32, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kThrowsOther = {0x6c1f0e33, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnknown = {0x6c1f0e34, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};

int g_alive = 0;

class CProbeA : public CObject<CProbeA, IProbeA> {
 public:
  static constexpr const char16_t* kClassName = u"CProbeA";
  CProbeA() { ++g_alive; }
  ~CProbeA() override { --g_alive; }
};

// kNotBuilt is listed with a null maker while kUnknown is not listed at all; the test expects
// BO_E_NOTFOUND for both. A thrown HRESULT must come back unchanged, but a std::runtime_error must
// turn into BO_E_BUSY.
const ServedClass kTable[] = {
    {kMade, "made", &MakeServedObject<CProbeA>},
    {kNotBuilt, "not built", nullptr},
    {kThrowsCode, "throws code", [](REFIID, void**) -> HRESULT { throw HRESULT(0x30000009u); }},
    {kThrowsOther, "throws other", [](REFIID, void**) -> HRESULT { throw std::runtime_error("x"); }},
};

TEST(LibraryEntryTest, FactoryResultTable) {
  struct Case {
    const char* what;
    CLSID clsid;
    GUID iid;
    bool nullOut;
    HRESULT expected;
  };
  const Case cases[] = {
      {"created", kMade, IProbeA::kIid, false, BO_OK},
      {"null out", kMade, IProbeA::kIid, true, BO_E_INVALIDARG},
      {"unknown id", kUnknown, IProbeA::kIid, false, BO_E_NOTFOUND},
      {"class not built", kNotBuilt, IProbeA::kIid, false, BO_E_NOTFOUND},
      {"interface not answered", kMade, kOtherIid, false, E_NOINTERFACE},
      {"thrown code", kThrowsCode, IProbeA::kIid, false, 0x30000009u},
      {"foreign exception", kThrowsOther, IProbeA::kIid, false, BO_E_BUSY},
  };
  for (const Case& c : cases) {
    int loggerCalls = 0;
    // Starts as a non-null dummy so that the check after a failure proves the lookup cleared it.
    void* out = reinterpret_cast<void*>(1);
    HRESULT hr = GetClassObjectFromTable(kTable, c.clsid, c.iid, c.nullOut ? nullptr : &out,
                                         [&] { ++loggerCalls; });
    EXPECT_EQ(hr, c.expected) << c.what;
    EXPECT_EQ(loggerCalls, 1) << c.what;  // the logger is tried first, also for a null out
    if (hr == BO_OK) {
      // The cast from void* fits because the one case that expects BO_OK asks for IProbeA. Release
      // gives up the last reference, which brings g_alive back to 0 before the check below.
      static_cast<IProbeA*>(out)->Release();
    } else if (!c.nullOut) {
      EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(g_alive, 0) << c.what;  // nothing left behind
  }
}

TEST(LibraryEntryTest, DetachRunsEveryStepInOrderDespiteFailures) {
  std::vector<std::string> order;
  // Each step records its name before it may throw. A name in the list therefore shows that the
  // step was entered, and the names after "flush" and "error text" show that neither a
  // std::exception nor a thrown HRESULT ends the sequence.
  std::vector<DetachStep> steps = {
      {"log", [&] { order.push_back("log"); }},
      {"flush", [&] {
         order.push_back("flush");
         throw std::runtime_error("flush failed");
       }},
      {"manager", [&] { order.push_back("manager"); }},
      {"error text", [&] {
         order.push_back("error text");
         throw HRESULT(5);
       }},
      {"allocator", [&] { order.push_back("allocator"); }},
      {"engine root", [&] { order.push_back("engine root"); }},
      {"logger", [&] { order.push_back("logger"); }},
      {"module handle", [&] { order.push_back("module handle"); }},
      {"unload", [&] { order.push_back("unload"); }},
  };
  RunDetachSequence(steps);
  EXPECT_EQ(order, (std::vector<std::string>{"log", "flush", "manager", "error text", "allocator", "engine root",
                                             "logger", "module handle", "unload"}));
}

}  // namespace

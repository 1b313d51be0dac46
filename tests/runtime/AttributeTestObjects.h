#pragma once
// Test doubles for the attribute tests: an object with a visible reference count that answers
// a chosen set of interface ids, and a hook that runs when its count falls.
#include <atomic>
#include <functional>
#include <vector>

#include "runtime/AttributeContainer.h"
#include "runtime/ResultCodes.h"

namespace attrtest {

struct IAttrTestThing : IBoUnknown {
  static constexpr GUID kIid = {0x1D0C3B52, 0x54E1, 0x4E0B, {0x8F, 0x11, 0x62, 0x0A, 0x4B, 0x3C, 0x9D, 0x01}};
};
struct IAttrTestOther : IBoUnknown {
  static constexpr GUID kIid = {0x1D0C3B52, 0x54E1, 0x4E0B, {0x8F, 0x11, 0x62, 0x0A, 0x4B, 0x3C, 0x9D, 0x02}};
};

// Lives on the stack: reaching 0 deletes nothing. QueryInterface answers kIid of the listed
// ids with this pointer, AddRef'd; others with the chosen failure code.
class CountedThing : public IAttrTestThing {
 public:
  explicit CountedThing(std::vector<GUID> answers = {IAttrTestThing::kIid}, HRESULT refusal = E_NOINTERFACE)
      : m_answers(std::move(answers)), m_refusal(refusal) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const GUID& g : m_answers) {
      if (IsEqualGUID(g, iid) || IsEqualGUID(iid, IBoUnknown::kIid)) {
        AddRef();
        *out = static_cast<IBoUnknown*>(this);
        return BO_OK;
      }
    }
    return m_refusal;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
  ULONG Release() override {
    LONG n = --m_count;
    if (onRelease) onRelease();
    return static_cast<ULONG>(n);
  }
  LONG Count() const { return m_count; }

  std::function<void()> onRelease;

 private:
  std::vector<GUID> m_answers;
  HRESULT m_refusal;
  std::atomic<LONG> m_count{1};  // the test's own reference
};

}  // namespace attrtest
